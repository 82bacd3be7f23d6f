// The stb_image and stb_image_write implementations, compiled here from Debian's headers instead
// of taken from its shared library: so they get this project's floating-point flags (the JPEG
// encoder's DCT gives the same bytes on every processor only without fused multiply-adds), and
// the sanitizer and fuzz builds watch the decoders as closely as our own code.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

// stb_image and stb_image_write compiled from Debian's headers inside the fuzz build, so that
// the sanitizers watch the decoder as closely as our own code.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

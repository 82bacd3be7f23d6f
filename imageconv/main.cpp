// pavimo: converts a picture to an indexed BMP, PNG, JPEG or scaled PPM.
#include "imageconv/frame.h"

int main(int argc, char** argv) { return pavimo_main(argc, argv); }

// make_photo OUT.JPG: writes the benchmark's 4000 x 3000 photo-like JPEG.
#include <cstdio>

#include "photo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("make_photo OUT.JPG\n", stderr);
        return 1;
    }
    if (!write_photo_jpeg(argv[1], PHOTO_WIDTH, PHOTO_HEIGHT)) {
        std::fputs("CANNOT WRITE FILE\n", stderr);
        return 1;
    }
    return 0;
}

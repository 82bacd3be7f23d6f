// Fitting a picture into a box without enlarging it, by area averaging.
#pragma once

#include "imageconv/image.h"

struct BoxSize {
    int width;
    int height;
};

// Size of a width x height picture fitted into a box_width x box_height box,
// aspect ratio kept; a picture that already fits keeps its size.
BoxSize fit_to_box(int width, int height, int box_width, int box_height);

// Shrinks source to new_width x new_height; every output pixel is the rounded
// mean of its source rectangle. Leaves result empty when memory runs out.
ConvertStatus downscale_box(const RgbImage& source, int new_width, int new_height, RgbImage& result);

// make_pictures DIR: writes small pictures made by code, for comparing pavimo's output between
// builds: photo.jpg (smooth gradients with fine noise, so that the median cut and the dithering
// both have work), alpha.png (RGBA with transparent and half-transparent parts), palette.gif
// (64 colours, indexed), and scene.png and scene.jpg, photograph-like (coarse sensor noise, a
// textured patch, hard edges, thin lines and a shaded ball), where every block of the JPEG
// encoder's transform carries high frequencies and a rounding difference shows in the bytes.
// Integer arithmetic only: the same bytes on every machine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

namespace {

constexpr int PHOTO_WIDTH = 200, PHOTO_HEIGHT = 150;
constexpr int ALPHA_WIDTH = 120, ALPHA_HEIGHT = 90;
constexpr int GIF_WIDTH = 150, GIF_HEIGHT = 100;
constexpr int GIF_COLOURS = 64;
constexpr int JPEG_QUALITY = 90;
constexpr int SCENE_WIDTH = 480, SCENE_HEIGHT = 360;
constexpr int SCENE_JPEG_QUALITY = 95;
constexpr int SENSOR_NOISE = 10;   // +-10 levels on every pixel, a camera in dim light
constexpr int TEXTURE_NOISE = 60;  // +-60 levels on the patch of gravel or foliage

// A fixed pseudo-random sequence (a linear congruential generator).
struct Noise {
    std::uint32_t state;
    int next(int span) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24) % span;
    }
};

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// A sky-like vertical gradient, a warm horizontal one and a bright disc, with noise on top.
std::vector<std::uint8_t> photo_pixels() {
    std::vector<std::uint8_t> rgb;
    Noise noise{12345};
    for (int y = 0; y < PHOTO_HEIGHT; ++y) {
        for (int x = 0; x < PHOTO_WIDTH; ++x) {
            const int dx = x - 130, dy = y - 60;
            const int disc = dx * dx + dy * dy < 35 * 35 ? 90 : 0;
            rgb.push_back(clamp_byte(x * 255 / PHOTO_WIDTH + disc + noise.next(17) - 8));
            rgb.push_back(clamp_byte(y * 200 / PHOTO_HEIGHT + disc / 2 + noise.next(17) - 8));
            rgb.push_back(clamp_byte(255 - y * 255 / PHOTO_HEIGHT + noise.next(17) - 8));
        }
    }
    return rgb;
}

// Adds noise in [-amplitude, amplitude] to a level and keeps it a byte.
std::uint8_t noisy(Noise& noise, int level, int amplitude) {
    return clamp_byte(level + noise.next(2 * amplitude + 1) - amplitude);
}

// A photograph-like scene on a diagonal sky gradient: saturated rectangles with hard edges at
// the top, a textured patch at the lower left, a shaded ball at the lower right, 1-pixel lines
// across it all, and sensor noise on every pixel.
std::vector<std::uint8_t> scene_pixels() {
    std::vector<std::uint8_t> rgb;
    Noise noise{4242};
    constexpr int BALL_X = 360, BALL_Y = 250, BALL_RADIUS = 80;
    for (int y = 0; y < SCENE_HEIGHT; ++y) {
        for (int x = 0; x < SCENE_WIDTH; ++x) {
            int red = 60 + (x + y) * 140 / (SCENE_WIDTH + SCENE_HEIGHT);
            int green = 110 + x * 60 / SCENE_WIDTH - y * 50 / SCENE_HEIGHT;
            int blue = 230 - y * 170 / SCENE_HEIGHT;
            int texture = SENSOR_NOISE;
            if (y >= 20 && y < 110 && x % 80 >= 10 && x % 80 < 70) {
                const int tile = x / 80 + y / 60;
                red = tile * 97 % 256;
                green = tile * 53 % 256;
                blue = 255 - tile * 71 % 256;
            } else if (x < 220 && y >= 160) {
                red = 90 + (x / 3 + y / 5) % 40;
                green = 100;
                blue = 50;
                texture = TEXTURE_NOISE;
            }
            const int dx = x - BALL_X, dy = y - BALL_Y;
            const int distance2 = dx * dx + dy * dy;
            if (distance2 < BALL_RADIUS * BALL_RADIUS) {
                // Lit from the upper left: brightest off-centre, darkening towards the rim.
                const int lx = dx + 30, ly = dy + 30;
                const int shade = 255 - (lx * lx + ly * ly) * 200 / (BALL_RADIUS * BALL_RADIUS * 4);
                red = shade;
                green = shade * 3 / 4;
                blue = shade / 3;
            }
            if ((x + 2 * y) % 97 == 0 || (3 * x - y + 1000) % 151 == 0) {
                red = green = blue = (x + y) % 2 == 0 ? 255 : 0;
            }
            rgb.push_back(noisy(noise, red, texture));
            rgb.push_back(noisy(noise, green, texture));
            rgb.push_back(noisy(noise, blue, texture));
        }
    }
    return rgb;
}

// Diagonal colour bands; alpha runs from transparent at the left to opaque at the right, with a
// fully transparent square in the middle.
std::vector<std::uint8_t> alpha_pixels() {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < ALPHA_HEIGHT; ++y) {
        for (int x = 0; x < ALPHA_WIDTH; ++x) {
            const int band = (x + y) / 6;
            const bool hole = x >= 45 && x < 75 && y >= 30 && y < 60;
            rgba.push_back(static_cast<std::uint8_t>(band * 37 % 256));
            rgba.push_back(static_cast<std::uint8_t>(band * 91 % 256));
            rgba.push_back(static_cast<std::uint8_t>(255 - y * 2));
            rgba.push_back(hole ? 0 : clamp_byte(x * 256 / ALPHA_WIDTH));
        }
    }
    return rgba;
}

// Appends LZW codes least significant bit first, as GIF packs them.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pending = 0;
    int pending_bits = 0;
    void put(unsigned code, int width) {
        pending |= code << pending_bits;
        pending_bits += width;
        while (pending_bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(pending & 0xFF));
            pending >>= 8;
            pending_bits -= 8;
        }
    }
    void flush() {
        if (pending_bits > 0) bytes.push_back(static_cast<std::uint8_t>(pending));
        pending = 0;
        pending_bits = 0;
    }
};

void put_le16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A GIF89a with a 64-colour global palette. The image data uses LZW without compression: every
// pixel is a literal code and a clear code follows before the decoder's table would need wider
// codes, so the code width stays at 7 bits.
std::vector<std::uint8_t> palette_gif() {
    constexpr int MIN_CODE_SIZE = 6;  // 2^6 = 64 colours
    constexpr unsigned CLEAR = 1u << MIN_CODE_SIZE, END = CLEAR + 1;
    constexpr int CODE_WIDTH = MIN_CODE_SIZE + 1;
    constexpr int LITERALS_PER_CLEAR = (1 << MIN_CODE_SIZE) - 4;  // table stays below 2^7 entries

    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    put_le16(gif, GIF_WIDTH);
    put_le16(gif, GIF_HEIGHT);
    gif.push_back(0xF5);  // global table of 2^(5+1) entries, 8 bits per primary
    gif.push_back(0);     // background colour
    gif.push_back(0);     // no aspect ratio
    for (int i = 0; i < GIF_COLOURS; ++i) {
        gif.push_back(static_cast<std::uint8_t>((i & 3) * 85));
        gif.push_back(static_cast<std::uint8_t>((i >> 2 & 3) * 85));
        gif.push_back(static_cast<std::uint8_t>((i >> 4 & 3) * 85));
    }
    gif.push_back(0x2C);  // image descriptor: whole screen, no local table, not interlaced
    put_le16(gif, 0);
    put_le16(gif, 0);
    put_le16(gif, GIF_WIDTH);
    put_le16(gif, GIF_HEIGHT);
    gif.push_back(0);
    gif.push_back(MIN_CODE_SIZE);

    BitWriter codes;
    int since_clear = LITERALS_PER_CLEAR;
    for (int y = 0; y < GIF_HEIGHT; ++y) {
        for (int x = 0; x < GIF_WIDTH; ++x) {
            if (since_clear == LITERALS_PER_CLEAR) {
                codes.put(CLEAR, CODE_WIDTH);
                since_clear = 0;
            }
            const int dx = x - 75, dy = y - 50;
            const unsigned index =
                static_cast<unsigned>((x / 12 + y / 10 * 5 + (dx * dx + dy * dy) / 300) % GIF_COLOURS);
            codes.put(index, CODE_WIDTH);
            ++since_clear;
        }
    }
    codes.put(END, CODE_WIDTH);
    codes.flush();
    for (std::size_t at = 0; at < codes.bytes.size(); at += 255) {
        const std::size_t size = codes.bytes.size() - at < 255 ? codes.bytes.size() - at : 255;
        gif.push_back(static_cast<std::uint8_t>(size));
        gif.insert(gif.end(), codes.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   codes.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    gif.push_back(0);     // end of the image data
    gif.push_back(0x3B);  // trailer
    return gif;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("make_pictures DIR\n", stderr);
        return 1;
    }
    const std::string dir = argv[1];
    const std::vector<std::uint8_t> photo = photo_pixels();
    const std::vector<std::uint8_t> alpha = alpha_pixels();
    const std::vector<std::uint8_t> scene = scene_pixels();
    const bool written =
        stbi_write_jpg((dir + "/photo.jpg").c_str(), PHOTO_WIDTH, PHOTO_HEIGHT, 3, photo.data(), JPEG_QUALITY) != 0 &&
        stbi_write_png((dir + "/alpha.png").c_str(), ALPHA_WIDTH, ALPHA_HEIGHT, 4, alpha.data(), ALPHA_WIDTH * 4) !=
            0 &&
        write_file(dir + "/palette.gif", palette_gif()) &&
        stbi_write_png((dir + "/scene.png").c_str(), SCENE_WIDTH, SCENE_HEIGHT, 3, scene.data(), SCENE_WIDTH * 3) !=
            0 &&
        stbi_write_jpg((dir + "/scene.jpg").c_str(), SCENE_WIDTH, SCENE_HEIGHT, 3, scene.data(), SCENE_JPEG_QUALITY) !=
            0;
    if (!written) {
        std::fputs("CANNOT WRITE FILE\n", stderr);
        return 1;
    }
    return 0;
}

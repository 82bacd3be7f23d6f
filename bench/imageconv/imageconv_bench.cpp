// Where the time of `pavimo bmp` on a 4000 x 3000 photo goes: decoding,
// shrinking to 320 x 240, quantising to 256 colours, writing the BMP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/imageconv/photo.h"
#include "imageconv/bmp.h"
#include "imageconv/downscale.h"
#include "imageconv/image_io.h"
#include "imageconv/palette.h"

namespace {

constexpr int BOX_WIDTH = 320;
constexpr int BOX_HEIGHT = 240;

// The JPEG is made on the first call only; the local static keeps its path, so each benchmark
// after that reads the same file. If writing fails, the path is still returned and the load that
// follows has to report it.
std::string photo_path() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "imageconv_bench_photo.jpg").string();
        if (!write_photo_jpeg(p.c_str(), PHOTO_WIDTH, PHOTO_HEIGHT)) std::fputs("cannot write the photo\n", stderr);
        return p;
    }();
    return path;
}

RgbImage loaded_photo() {
    RgbImage image;
    load_image(photo_path().c_str(), image);
    return image;
}

// Input for the quantise and write benchmarks, built before their timed loops. Photo and box both
// have 4:3 sides, so the reduction is 12.5 in each direction (4000 / 320 and 3000 / 240).
RgbImage shrunk_photo() {
    const RgbImage photo = loaded_photo();
    const BoxSize size = fit_to_box(photo.width, photo.height, BOX_WIDTH, BOX_HEIGHT);
    RgbImage small;
    downscale_box(photo, size.width, size.height, small);
    return small;
}

void BM_LoadJpeg(benchmark::State& state) {
    // Fetched ahead of the loop, because the first call generates and encodes the photo, which
    // must not count as decoding time.
    const std::string path = photo_path();
    for (auto _ : state) {
        // Declared inside the loop, so each iteration starts from an empty image and its release
        // is timed too.
        RgbImage image;
        if (load_image(path.c_str(), image) != CONVERT_OK) state.SkipWithError("cannot read the photo");
        benchmark::DoNotOptimize(image.pixels.get());
    }
}
BENCHMARK(BM_LoadJpeg)->Unit(benchmark::MILLISECOND);

void BM_Downscale(benchmark::State& state) {
    const RgbImage photo = loaded_photo();
    const BoxSize size = fit_to_box(photo.width, photo.height, BOX_WIDTH, BOX_HEIGHT);
    for (auto _ : state) {
        RgbImage small;
        downscale_box(photo, size.width, size.height, small);
        benchmark::DoNotOptimize(small.pixels.get());
    }
}
BENCHMARK(BM_Downscale)->Unit(benchmark::MILLISECOND);

// Median cut to 256 colours with dithering, or the fixed 16-colour set.
void BM_Quantise(benchmark::State& state) {
    const RgbImage small = shrunk_photo();
    // Argument 0 measures the palette computed from the image, argument 1 the fixed one; the flag
    // also picks the matching colour count.
    const bool fixed = state.range(0) != 0;
    for (auto _ : state) {
        IndexedImage indexed;
        quantise_image(small, 0, fixed ? FIXED_PALETTE_SIZE : PALETTE_SLOTS, fixed, indexed);
        benchmark::DoNotOptimize(indexed.indices.get());
    }
}
BENCHMARK(BM_Quantise)->ArgName("fixed")->Arg(0)->Arg(1)->Unit(benchmark::MILLISECOND);

void BM_WriteBmp(benchmark::State& state) {
    const RgbImage small = shrunk_photo();
    IndexedImage indexed;
    // Quantised once, outside the loop, so that only the file writing is measured. Each iteration
    // writes the same path again.
    quantise_image(small, 0, PALETTE_SLOTS, false, indexed);
    const std::string out = (std::filesystem::temp_directory_path() / "imageconv_bench_out.bmp").string();
    for (auto _ : state) {
        if (write_bmp(out.c_str(), indexed) != CONVERT_OK) state.SkipWithError("cannot write the bmp");
    }
    std::filesystem::remove(out);
}
BENCHMARK(BM_WriteBmp)->Unit(benchmark::MILLISECOND);

}  // namespace

BENCHMARK_MAIN();

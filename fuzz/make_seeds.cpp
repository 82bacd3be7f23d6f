// Writes the fuzz targets' seed corpora: tunes from the tune builder, streams that ravkor
// writes for the demo tune, and small pictures in every format the decoder reads.
// Usage: make_fuzz_seeds DEMO.sid OUTDIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examples/tune_builder.h"
#include "runner/frame.h"
#include "tests/imageconv/picture_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint8_t RTS = 0x60;
// play at $1001: LDA #$0F, STA $D418, STA $D420, STA $D440, RTS.
const Bytes PLAY_CODE = {RTS, 0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x8D, 0x38, 0xD4, 0x8D, 0x58, 0xD4, RTS};

bool save(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes prefixed(std::initializer_list<uint8_t> prefix, const Bytes& rest) {
    Bytes out(prefix);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<Bytes> builder_tunes() {
    std::vector<Bytes> tunes;
    TuneFields base;
    base.name = "Saat";
    base.author = "c64werkzeug";
    base.released = "2026 \x84\xE4";  // bytes the record must escape
    base.init_address = 0x1000;
    base.play_address = 0x1001;
    base.payload = PLAY_CODE;
    tunes.push_back(build_tune(base));

    TuneFields v1 = base;
    v1.version = 1;
    v1.data_offset = 0x76;
    tunes.push_back(build_tune(v1));

    TuneFields songs = base;
    songs.songs = 3;
    songs.start_song = 2;
    songs.speed = 0x5;     // songs 1 and 3 from the CIA timer
    songs.flags = 0x0028;  // NTSC, 8580
    tunes.push_back(build_tune(songs));

    TuneFields chips = base;
    chips.version = 4;
    chips.second_sid = 0x42;
    chips.third_sid = 0x44;
    tunes.push_back(build_tune(chips));

    TuneFields embedded = base;
    embedded.load_address = 0;
    embedded.payload.insert(embedded.payload.begin(), {0x00, 0x10});
    tunes.push_back(build_tune(embedded));

    TuneFields rsid = base;
    rsid.magic = "RSID";
    rsid.play_address = 0;
    rsid.payload = {0x58, 0x4C, 0x01, 0x10};  // CLI, then a loop
    tunes.push_back(build_tune(rsid));

    TuneFields basic = rsid;
    basic.flags = 0x0016;
    tunes.push_back(build_tune(basic));
    return tunes;
}

// The stream ravkor writes for the tune, without its magic (the target puts it in front).
Bytes stream_of(const fs::path& tune_path, double start, double seconds, const fs::path& scratch) {
    const Bytes tune = load(tune_path);
    RunnerOptions options;
    options.end_seconds = seconds;
    options.end_given = true;
    options.start_given = start > 0;
    options.start_seconds = start;
    options.has_output_path = true;
    options.output_path = scratch.string();
    TuneRunReport report;
    if (run_tune_image(tune.data(), static_cast<uint32_t>(tune.size()), options, report) != 0) return {};
    Bytes stream = load(scratch);
    return stream.size() > 4 ? Bytes(stream.begin() + 4, stream.end()) : Bytes();
}

// An 8 x 8 grey progressive JPEG: a DC scan and an AC scan, each with a one-code table whose
// only symbol (DC difference 0, end of block) is the bit 0.
Bytes progressive_jpeg() {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // quantisation table 0, all ones
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC2, 0x00, 0x0B, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});  // progressive frame
    for (uint8_t table_class : {0x00, 0x10}) {                                      // DC table 0, then AC table 0
        out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x14, table_class, 1});
        out.insert(out.end(), 15, 0);
        out.push_back(0);  // the symbol
        const uint8_t first = table_class == 0 ? 0 : 1;
        const uint8_t last = table_class == 0 ? 0 : 63;
        out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, first, last, 0x00, 0x7F});  // scan, data
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<Bytes> pictures() {
    constexpr int W = 7;
    constexpr int H = 5;
    const Bytes rgb = noise_pixels(W, H, 3, 1);
    const Bytes rgba = noise_pixels(W, H, 4, 2);
    const Bytes grey = noise_pixels(W, H, 1, 3);
    const Bytes wide = noise_pixels(9, 2, 3, 4);
    return {
        encode_png(W, H, 3, rgb),
        encode_png(W, H, 4, rgba),
        encode_png(W, H, 1, grey),
        encode_jpg(W, H, rgb, 90),
        encode_jpg(W, H, rgb, 5),
        encode_bmp(W, H, rgb),
        encode_tga(W, H, 3, rgb, false),
        encode_tga(W, H, 4, rgba, true),
        encode_hdr(W, H, rgb),
        encode_hdr(9, 2, wide),
        encode_pnm(W, H, 1, grey),
        encode_pnm(W, H, 3, rgb),
        encode_pnm(W, H, 3, rgb, 65535),
        encode_gif(W, H, grey),
        encode_psd(W, H, rgb),
        encode_pic(W, H, rgb),
        progressive_jpeg(),
        encode_png16(W, H, rgb),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Aufruf: make_fuzz_seeds DEMO.sid AUSGABE\n", stderr);
        return 1;
    }
    const fs::path demo = argv[1];
    const fs::path out = argv[2];
    for (const char* target : {"tune_load", "tune_run", "stream_render", "picture"}) {
        fs::create_directories(out / target);
    }
    bool ok = true;
    std::vector<Bytes> tunes = builder_tunes();
    tunes.push_back(load(demo));
    for (size_t i = 0; i < tunes.size(); ++i) {
        const std::string name = "seed" + std::to_string(i);
        ok = save(out / "tune_load" / name, tunes[i]) && ok;
        // Song, flags (clock, model, text, late start), start and length bytes.
        const uint8_t flags = static_cast<uint8_t>((i % 3) | (i % 3) << 2 | (i & 1) << 4 | (i & 2) << 5);
        ok = save(out / "tune_run" / name, prefixed({0, flags, 128, 255}, tunes[i])) && ok;
    }

    const fs::path scratch = out / "stream.tmp";
    const fs::path chips = out / "tune_load" / "seed3";
    const Bytes streams[] = {stream_of(demo, 0, 0.3, scratch), stream_of(demo, 0.2, 0.3, scratch),
                             stream_of(chips, 0, 0.2, scratch)};
    fs::remove(scratch);
    const uint8_t stream_choices[] = {0x00, 0x2D, 0xE6};
    for (size_t i = 0; i < std::size(streams); ++i) {
        if (streams[i].empty()) ok = false;
        ok =
            save(out / "stream_render" / ("seed" + std::to_string(i)), prefixed({stream_choices[i]}, streams[i])) && ok;
    }

    const std::vector<Bytes> files = pictures();
    for (size_t i = 0; i < files.size(); ++i) {
        ok = save(out / "picture" / ("seed" + std::to_string(i)), prefixed({static_cast<uint8_t>(i)}, files[i])) && ok;
    }
    if (!ok) std::fputs("make_fuzz_seeds: Schreibfehler\n", stderr);
    return ok ? 0 : 1;
}

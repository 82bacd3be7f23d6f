// The pavimo program end to end: messages, exit statuses and files written.
#include <gtest/gtest.h>

#include <set>

#include "cli/options.h"
#include "test_support.h"
#include "tests/support/run_command.h"

namespace {

// These texts are compared with the whole of stderr, so the newline belongs to them and a further
// word of output fails a test. CANNOT_READ also stands for a source that does not exist, is a
// directory, or would need more memory to decode than PAVIMO_SPEICHER grants.
const std::string BAD_ARGUMENTS = "BAD ARGUMENTS\n";
const std::string CANNOT_READ = "CANNOT READ IMAGE\n";
const std::string CANNOT_WRITE = "CANNOT WRITE FILE\n";
const std::string OUT_OF_MEMORY = "OUT OF MEMORY\n";

// A 1 x 1 GIF: logical screen, two-colour table, one image, LZW data, trailer.
const std::vector<uint8_t> TINY_GIF = {
    'G',  'I', 'F',  '8',  '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // header, 1 x 1, global table of 2
    0,    0,   0,    255,  255, 255,                          // black, white
    0x2C, 0,   0,    0,    0,   1,   0, 1, 0, 0,              // image descriptor
    2,    2,   0x44, 0x01, 0,                                 // minimum code size 2, one data block
    0x3B,                                                     // trailer
};

// High byte first, as PNG stores its lengths, sides and checksums: 300 = 0x12C is appended as 0,
// 0, 1, 0x2C.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v)});
}

// Low byte first, as the BMP header wants it: 39680 = 0x9B00 is appended as 0, 0x9B, 0, 0.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)});
}

// The CRC-32 that PNG chunks end with, worked out bit by bit without a table. Speed does not
// matter here, as the chunks built in this file hold a few bytes each.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The register moves right, lowest bit first. 0u - (crc & 1u) is either zero or all ones,
        // so the polynomial is mixed in just when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // Start value and result are both inverted by the standard; without either step the checksum
    // would not match what a PNG reader computes.
    return ~crc;
}

// Appends one chunk: length, type, data, checksum. The type must have at least four characters,
// since exactly four are copied. Empty data is allowed and gives a chunk of 12 bytes, as used for
// IEND and for the empty IDAT of a later test.
void put_png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    // The length counts the data alone, while the checksum below covers type and data together;
    // this is why the two are first joined in body.
    put_be32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, crc32(body.data(), body.size()));
}

// A PNG whose header promises any size while its data chunk stays at nine bytes. Lengths and
// checksums are right, so the size is what the decoder has to stumble over. At 20000 x 20000 RGB
// it would need 1200000000 bytes, which an int still holds; at 100000 x 100000 it would need
// 30000000000, which it does not.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // With the two sides these five bytes make up the 13 that an IHDR must have.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    put_png_chunk(out, "IHDR", ihdr);
    put_png_chunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    put_png_chunk(out, "IEND", {});
    return out;
}

// A 24-bit BMP with a full 54-byte header and only 16 bytes of pixels, whatever the sides say.
// Zero is accepted as a side too, which a later test uses for a picture of 0 x 39680.
std::vector<uint8_t> bmp_claiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {'B', 'M'};
    // File size, a reserved field, the offset of the pixels and the size of the second header, in
    // this order. The 54 is 14 bytes of file header plus 40 of info header.
    put_le32(out, 54 + 16);
    put_le32(out, 0);
    put_le32(out, 54);
    put_le32(out, 40);
    put_le32(out, width);
    put_le32(out, height);
    // One plane and 24 bits per pixel, each as two bytes, low byte first.
    out.insert(out.end(), {1, 0, 24, 0});
    // The remaining six fields of the info header, 24 bytes that bring the total to 54. Zero in
    // the first of them means uncompressed pixels.
    for (int i = 0; i < 6; ++i) put_le32(out, 0);
    out.resize(out.size() + 16, 0x55);
    return out;
}

std::vector<uint8_t> gif_claiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> out = TINY_GIF;
    // The size of the logical screen follows the six signature bytes, width before height and low
    // byte first. The changes go to a copy, because TINY_GIF itself serves other tests as a
    // readable picture.
    out[6] = static_cast<uint8_t>(width);
    out[7] = static_cast<uint8_t>(width >> 8);
    out[8] = static_cast<uint8_t>(height);
    out[9] = static_cast<uint8_t>(height >> 8);
    out[23] = out[6];
    out[24] = out[7];
    out[25] = out[8];
    out[26] = out[9];
    return out;
}

// Baseline frame header of 65535 x 65535 with three components, nothing else.
std::vector<uint8_t> jpeg_claiming_largest() {
    // The frame header's length of 17 counts itself: 2 for the length, 1 for the precision, 4 for
    // the sides, 1 for the component count and 3 for each of the three components. Decoded to RGB
    // the picture would take about 12.9 thousand million bytes.
    return {0xFF, 0xD8, 0xFF, 0xC0, 0,    17, 8, 0xFF, 0xFF, 0xFF, 0xFF, 3,
            1,    0x22, 0,    2,    0x11, 1,  3, 0x11, 1,    0xFF, 0xD9};
}

// A Radiance file with run-length scanlines, of which only the first keep_data_bytes are kept; the
// text header stays whole. The width must lie between 8, where this scanline form begins, and 127,
// the longest run one count byte can express. SIZE_MAX keeps everything and 0 leaves a header
// without pixels.
std::vector<uint8_t> hdr_run_length(int width, int height, size_t keep_data_bytes) {
    const std::string head =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    std::vector<uint8_t> data;
    for (int y = 0; y < height; ++y) {
        // Two bytes of value 2 and the width, high byte first, announce a run-length scanline.
        data.insert(data.end(), {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)});
        // Each channel as one run over the whole scanline.
        const uint8_t channel_values[4] = {100, 150, 200, 128};
        // A count byte above 128 means a run of count - 128 equal values. For a width of 8 it is
        // 136, and a scanline takes 4 + 4 * 2 = 12 bytes.
        for (uint8_t value : channel_values) data.insert(data.end(), {static_cast<uint8_t>(128 + width), value});
    }
    // The smaller value is taken because resize would otherwise pad the data with zeros, or try to
    // allocate SIZE_MAX bytes. Cutting an 8 x 2 picture to 9 of its 24 bytes leaves the scanline
    // mark, two full runs and the count of a third run without its value.
    data.resize(std::min(keep_data_bytes, data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The first keep bytes, or all of them if there are fewer; without the limit the end iterator
// could run past the vector.
std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t keep) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(keep, bytes.size()));
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const std::vector<uint8_t>& rest) {
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

// GoogleTest builds a new fixture for each test, so the tests do not see each other's files.
// Within one test the directory is shared, and the loops below that look for an output file have
// to allow for what earlier rounds left there.
class Pavimo : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    // Stores the bytes and returns the path, ready for use as an argument. The loops over damaged
    // files pass the same name again and again and rely on the new content replacing the old.
    std::string picture(const std::string& name, const std::vector<uint8_t>& bytes) const {
        write_bytes(path(name), bytes);
        return path(name);
    }
};

// Pins down which complaint wins when several apply: the usage text first, then BAD ARGUMENTS, and
// only then the source. The mode gif with a missing source and a width of 0 therefore still prints
// the usage.
TEST_F(Pavimo, CommandLineErrorsPrintUsageOrBadArguments) {
    const std::string source = picture("in.png", encode_png(4, 4, 3, noise_pixels(4, 4, 3, 1)));
    const std::string missing = path("missing.png");
    const std::string out = path("out");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The slots from --erste on must end within 256: 240 + 16 = 256 gets as far as the missing
    // source, 250 + 16 = 266 does not. With --fest 1 the start 241 is refused although --farben
    // asks for a single slot, as the fixed palette takes 16. The pair of 2147483647 would overflow
    // an int if it were simply added.
    const Case cases[] = {
        {{}, USAGE_TEXT},
        {{"bmp"}, USAGE_TEXT},
        {{"bmp", source}, USAGE_TEXT},
        {{"gif", source, out}, USAGE_TEXT},
        {{"bmp", source, out, "--farben"}, USAGE_TEXT},
        {{"bmp", source, out, "--colours", "4"}, USAGE_TEXT},
        {{"png", source, out, "--erste", "1", "--qualitaet"}, USAGE_TEXT},
        {{"gif", missing, out, "--breite", "0"}, USAGE_TEXT},
        // Checks come before the source is read: it does not even exist here.
        {{"ppm", missing, out, "--breite", "0"}, BAD_ARGUMENTS},
        {{"ppm", missing, out, "--hoehe", "-3"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "250", "--farben", "16"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "241", "--fest", "1", "--farben", "1"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "10", "--farben", "256"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "2147483647", "--farben", "2147483647"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--farben", "0"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "-1"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--breite", "0"}, BAD_ARGUMENTS},
        {{"bmp", missing, out, "--erste", "240", "--farben", "16"}, CANNOT_READ},
        {{"ppm", missing, out}, CANNOT_READ},
        {{"png", missing, out}, CANNOT_READ},
        {{"jpg", path(""), out}, CANNOT_READ},  // a directory
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_pavimo(c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        // Checked apart from the status, so that a crash or a hang is not mistaken for an ordinary
        // failure.
        EXPECT_TRUE(run.exited) << label;
        EXPECT_EQ(run.status, 1) << label;
        EXPECT_EQ(run.err, c.err) << label;
        EXPECT_EQ(run.out, "") << label;
        // All rows name the same output path, so a file created by one of them would also fail the
        // rows after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << label;
    }
}

// Checks how --help, --version and the double dash mix with the three positional arguments, and
// that help and version touch neither source nor target.
TEST_F(Pavimo, HelpVersionAndDoubleDash) {
    const std::string source = picture("in.png", encode_png(4, 3, 3, noise_pixels(4, 3, 3, 1)));
    const std::string out = path("out.png");
    const std::string version = std::string("pavimo ") + project_version() + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        bool written;
    };
    // --help wins even after a complete command, but -h in the place of the source is taken as a
    // file name. A double dash before or between the three names is skipped, and --qualitaet
    // behind the names still works. Once it stands after them, --qualitaet 5 counts as two names
    // too many. After a leading double dash --help no longer asks for help.
    const Case cases[] = {
        {{"--help"}, 0, USAGE_TEXT, "", false},
        {{"-h", "png", source, out}, 0, USAGE_TEXT, "", false},
        {{"--version"}, 0, version, "", false},
        {{"png", source, out, "--qualitaet", "5", "--help"}, 0, USAGE_TEXT, "", false},
        {{"png", source, out, "--version"}, 0, version, "", false},
        {{"png", "-h", out}, 1, "", CANNOT_READ, false},  // a picture's name, by position
        {{"--", "png", source, out}, 0, "4 3\n", "", true},
        {{"png", "--", source, out, "--qualitaet", "5"}, 0, "4 3\n", "", true},
        {{"png", source, "--", out}, 0, "4 3\n", "", true},
        {{"png", source, out, "--"}, 0, "4 3\n", "", true},
        {{"png", source, out, "--", "--qualitaet", "5"}, 1, "", USAGE_TEXT, false},
        {{"--", "--help"}, 1, "", USAGE_TEXT, false},
    };
    for (const Case& c : cases) {
        // Successful rows leave a picture behind; without this the rows that expect no file would
        // find the one of an earlier row.
        std::filesystem::remove(out);
        const ProgramRun run = run_pavimo(c.args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(run.status, c.status) << label;
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
        EXPECT_EQ(std::filesystem::exists(out), c.written) << label;
    }
    for (const char* option : {"--help", "--version"}) {
        // On Linux /dev/full accepts being opened but fails every write for lack of space. Help
        // that could not be printed must end with status 1 and not pass for a success.
        const CommandResult full = run_command("{ " + program_command(PAVIMO_PATH, {option}) + " >/dev/full; }");
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(full.err, CANNOT_WRITE) << option;
    }
}

// Covers both ways a target can fail: it cannot be opened, because its directory does not exist,
// or it opens and then refuses the data.
TEST_F(Pavimo, UnwritableTargetInEveryMode) {
    const std::string source = picture("in.png", encode_png(400, 300, 3, noise_pixels(400, 300, 3, 2)));
    const std::string in_missing_dir = path("no/such/dir/out");
    // The rows with a 4 x 4 box produce very little, at most 48 bytes of pixels in a ppm. So small
    // an output can sit in a buffer until it is flushed or closed, and a failure at that moment
    // has to be reported as well. The full-size rows can fail during the writing itself.
    const std::vector<std::vector<std::string>> cases = {
        {"bmp", source, in_missing_dir},
        {"ppm", source, in_missing_dir},
        {"png", source, in_missing_dir},
        {"jpg", source, in_missing_dir},
        {"bmp", source, "/dev/full"},
        {"ppm", source, "/dev/full"},
        {"bmp", source, "/dev/full", "--breite", "4", "--hoehe", "4"},
        {"ppm", source, "/dev/full", "--breite", "4", "--hoehe", "4"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = run_pavimo(args);
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[2];
        EXPECT_EQ(run.err, CANNOT_WRITE) << args[0] << " " << args[2];
        EXPECT_EQ(run.out, "") << args[0] << " " << args[2];
    }
}

// PNG is lossless, so its pixels are compared after decoding. JPEG is not, so there the whole file
// is compared with one encoded by the test at the expected quality; equal bytes prove the quality
// used and that the pixels reached the encoder unchanged.
TEST_F(Pavimo, PngAndJpgKeepTheSizeJpgQualityIsClamped) {
    const int w = 37;
    const int h = 21;
    const std::vector<uint8_t> rgb = noise_pixels(w, h, 3, 3);
    const std::string source = picture("in.png", encode_png(w, h, 3, rgb));

    ProgramRun run = run_pavimo({"png", source, path("out.png")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "37 21\n");
    EXPECT_EQ(run.err, "");
    const Decoded png = decode_rgb(read_bytes(path("out.png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rgb, rgb);

    struct Case {
        std::vector<std::string> options;
        int quality;
    };
    // Without the option the quality is 90. Values outside 1 to 100 are pulled to the nearer end
    // rather than refused, so 0 gives 1 and 250 gives 100.
    const Case cases[] = {
        {{}, 90}, {{"--qualitaet", "0"}, 1}, {{"--qualitaet", "250"}, 100}, {{"--qualitaet", "55"}, 55}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"jpg", source, path("out.jpg")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run = run_pavimo(args);
        EXPECT_EQ(run.status, 0) << c.quality;
        EXPECT_EQ(run.out, "37 21\n") << c.quality;
        EXPECT_EQ(read_bytes(path("out.jpg")), encode_jpg(w, h, rgb, c.quality)) << c.quality;
    }
}

TEST_F(Pavimo, PpmFitsTheBoxWithoutEnlarging) {
    const std::vector<uint8_t> small = noise_pixels(100, 50, 3, 4);
    const std::vector<uint8_t> large = noise_pixels(640, 480, 3, 5);
    const std::string small_source = picture("small.png", encode_png(100, 50, 3, small));
    const std::string large_source = picture("large.png", encode_png(640, 480, 3, large));

    // With no box given, 100 x 50 must come out as it is: neither enlarged nor resampled, which
    // the byte comparison below would reveal.
    ProgramRun run = run_pavimo({"ppm", small_source, path("small.ppm")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "100 50\n");
    const std::vector<uint8_t> small_file = read_bytes(path("small.ppm"));
    const std::string small_header = "P6\n100 50\n255\n";
    // This has to stop the test on failure, because the next lines read through the file up to
    // this length. The header takes 14 bytes and the pixels 15000, together 15014.
    ASSERT_EQ(small_file.size(), small_header.size() + small.size());
    EXPECT_EQ(std::string(small_file.begin(), small_file.begin() + small_header.size()), small_header);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), small_file.begin() + small_header.size()));

    // Only the width limits here, since 1000 is more than the source's 480 rows. The height
    // follows from the width and is rounded to the nearest row: 37.5 becomes 38.
    run = run_pavimo({"ppm", large_source, path("large.ppm"), "--breite", "50", "--hoehe", "1000"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "50 38\n");  // (480 * 50 + 320) / 640 = 38
    const Decoded decoded = decode_rgb(read_bytes(path("large.ppm")));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 50);
    EXPECT_EQ(decoded.height, 38);
}

TEST_F(Pavimo, TransparentPictureBecomesBlack) {
    std::vector<uint8_t> rgba = noise_pixels(30, 20, 4, 6);
    // Alpha is every fourth byte, starting at index 3. The colours beneath stay random, so a black
    // result can only come from the alpha being applied.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0;
    const std::string source = picture("clear.png", encode_png(30, 20, 4, rgba));
    const ProgramRun run = run_pavimo({"ppm", source, path("out.ppm")});
    EXPECT_EQ(run.status, 0);
    const Decoded decoded = decode_rgb(read_bytes(path("out.ppm")));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.rgb, std::vector<uint8_t>(30 * 20 * 3, 0));
}

// With no more cells than slots the palette needs no approximation. A cell has four bits per
// channel: 20, 40, 60 are nearest to 1, 2, 4 times 17, which gives 17, 34, 68 in the palette. The
// fourth pixel, 3, 4, 5, rounds to 0 and shares the black cell.
TEST_F(Pavimo, BmpWithThreeColoursUsesExactSlots) {
    // Cells 0xFFF, 0x000 and 0x124, in a 2 x 2 picture.
    const std::string source = picture("in.png", encode_png(2, 2, 3, {255, 255, 255, 0, 0, 0, 20, 40, 60, 3, 4, 5}));
    // 10 + 246 = 256, the largest palette that fits behind a start of 10.
    const ProgramRun run = run_pavimo({"bmp", source, path("out.bmp"), "--erste", "10", "--farben", "246"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "2 2\n");
    const std::vector<uint8_t> file = read_bytes(path("out.bmp"));
    const Rgb expected_slots[3] = {{0, 0, 0}, {17, 34, 68}, {255, 255, 255}};
    for (int slot = 0; slot < 256; ++slot) {
        // The used slots are 10 to 12, in ascending order of their cells: 0x000, 0x124, 0xFFF. The
        // others, before and after them, must be black.
        const Rgb want = slot >= 10 && slot < 13 ? expected_slots[slot - 10] : Rgb{0, 0, 0};
        const Rgb got = bmp_slot(file, slot);
        EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << "slot " << slot;
    }
    // Indices in the file are counted from slot 0, so the start of 10 is already included: white
    // is 12, black 10.
    EXPECT_EQ(bmp_indices(file), (std::vector<uint8_t>{12, 10, 11, 10}));
    const Decoded decoded = decode_rgb(file);
    ASSERT_TRUE(decoded.ok);
    // Reading back gives the palette's colours and not those of the source: 20, 40, 60 has become
    // 17, 34, 68.
    EXPECT_EQ(decoded.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 17, 34, 68, 0, 0, 0}));
}

// Ties three views of one file together: the indices stay within the requested slots, the palette
// holds their colours, and an ordinary decoder sees just these colours.
TEST_F(Pavimo, BmpOfAPhotoReadsBackAsItsPalette) {
    struct Case {
        std::vector<std::string> options;
        int first;
        int slots;
    };
    // The default takes all 256 slots. The fixed palette has 16, so a start of 240 fills the table
    // exactly to its end.
    const Case cases[] = {
        {{}, 0, 256}, {{"--erste", "16", "--farben", "32"}, 16, 32}, {{"--erste", "240", "--fest", "1"}, 240, 16}};
    const std::string source = picture("photo.jpg", encode_jpg(640, 480, noise_pixels(640, 480, 3, 8), 90));
    for (const Case& c : cases) {
        std::vector<std::string> args = {"bmp", source, path("out.bmp")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = run_pavimo(args);
        EXPECT_EQ(run.status, 0) << c.first;
        EXPECT_EQ(run.out, "320 240\n") << c.first;
        const std::vector<uint8_t> file = read_bytes(path("out.bmp"));
        // 54 bytes of headers, 256 palette entries of 4 bytes and 320 x 240 indices: 54 + 1024 +
        // 76800. Rows of 320 need no padding. The whole table is written even when only 32 slots
        // are in use.
        ASSERT_EQ(file.size(), 77878u) << c.first;
        const Decoded decoded = decode_rgb(file);
        ASSERT_TRUE(decoded.ok) << c.first;
        const std::vector<uint8_t> indices = bmp_indices(file);
        std::set<int> used;
        for (size_t i = 0; i < indices.size(); ++i) {
            // These stop at the first wrong pixel; otherwise one mistake could print up to 76800
            // messages.
            ASSERT_GE(indices[i], c.first) << "pixel " << i;
            ASSERT_LT(indices[i], c.first + c.slots) << "pixel " << i;
            used.insert(indices[i]);
            const Rgb colour = bmp_slot(file, indices[i]);
            ASSERT_EQ(decoded.rgb[i * 3], colour.r) << "pixel " << i;
            ASSERT_EQ(decoded.rgb[i * 3 + 1], colour.g) << "pixel " << i;
            ASSERT_EQ(decoded.rgb[i * 3 + 2], colour.b) << "pixel " << i;
        }
        // Noise has far more cells than slots: dithering spreads over many.
        EXPECT_GT(used.size(), static_cast<size_t>(c.slots / 2)) << c.first;
    }
}

// In the fixed palette black is entry 0 and white entry 7, so a start of 100 gives 100 and 107. If
// an error were carried from the first pixel into the second, another index could appear here.
TEST_F(Pavimo, FixedPaletteBlackAndWhiteWithoutDithering) {
    const std::string source = picture("bw.png", encode_png(2, 1, 3, {0, 0, 0, 255, 255, 255}));
    const ProgramRun run = run_pavimo({"bmp", source, path("out.bmp"), "--erste", "100", "--fest", "1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(bmp_indices(read_bytes(path("out.bmp"))), (std::vector<uint8_t>{100, 107}));
}

TEST_F(Pavimo, OtherFormatsStbDecodesAreRead) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* size;
    };
    // Only status, messages and the size line are checked, not the pixels. The variants aim at
    // different paths of the decoder: at a width of 5 the HDR file is flat while the one of width
    // 8 has runs, the TGA comes raw with three channels and run-length with four, and the deep PPM
    // has two bytes per sample.
    const Case cases[] = {
        {"tiny.gif", TINY_GIF, "1 1\n"},
        {"runs.hdr", hdr_run_length(8, 2, SIZE_MAX), "8 2\n"},
        {"flat.hdr", encode_hdr(5, 3, noise_pixels(5, 3, 3, 1)), "5 3\n"},
        {"raw.tga", encode_tga(7, 5, 3, noise_pixels(7, 5, 3, 2), false), "7 5\n"},
        {"runs.tga", encode_tga(7, 5, 4, noise_pixels(7, 5, 4, 3), true), "7 5\n"},
        {"grey.pgm", encode_pnm(7, 5, 1, noise_pixels(7, 5, 1, 4)), "7 5\n"},
        {"colour.ppm", encode_pnm(7, 5, 3, noise_pixels(7, 5, 3, 5)), "7 5\n"},
        {"deep.ppm", encode_pnm(7, 5, 3, noise_pixels(7, 5, 3, 6), 65535), "7 5\n"},
        {"literal.gif", encode_gif(300, 2, noise_pixels(300, 2, 1, 7)), "300 2\n"},
        {"raw.psd", encode_psd(7, 5, noise_pixels(7, 5, 3, 8)), "7 5\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_pavimo({"png", picture(c.name, c.bytes), path("out.png")});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, c.size) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Files that are cut, random or far larger on paper than their data. The program may refuse them,
// but it must not crash, hang, print a size or leave a file.
TEST_F(Pavimo, DamagedAndHostileInputsFailCleanly) {
    const std::vector<uint8_t> rgb = noise_pixels(64, 48, 3, 9);
    const std::vector<uint8_t> png = encode_png(64, 48, 3, rgb);
    const std::vector<uint8_t> jpg = encode_jpg(64, 48, rgb, 90);
    const std::vector<uint8_t> bmp = encode_bmp(64, 48, rgb);
    const std::vector<uint8_t> noise = noise_pixels(5000, 1, 1, 10);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The cuts end at chosen places: 20 bytes off the PNG take the 12-byte IEND, the checksum of
    // the data chunk and its last 4 data bytes; 2 bytes off the JPEG take the end marker; 30 bytes
    // of the GIF stop right after the minimum code size.
    const Case cases[] = {
        {"zero bytes", {}},
        {"one byte", {0x89}},
        {"random 100", cut(noise, 100)},
        {"random 5000", noise},
        {"png cut in half", cut(png, png.size() / 2)},
        {"png cut in the data", cut(png, png.size() - 20)},
        {"png signature then noise", with_prefix({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, noise)},
        {"jpg cut in half", cut(jpg, jpg.size() / 2)},
        {"jpg without its end", cut(jpg, jpg.size() - 2)},
        {"jpg start then noise", with_prefix({0xFF, 0xD8, 0xFF}, noise)},
        {"gif cut", cut(TINY_GIF, 20)},
        {"gif cut in the data", cut(TINY_GIF, 30)},
        {"gif signature then noise", with_prefix({'G', 'I', 'F', '8', '9', 'a'}, noise)},
        {"bmp cut in the header", cut(bmp, 30)},
        {"bmp cut in the pixels", cut(bmp, bmp.size() / 2)},
        {"bmp signature then noise", with_prefix({'B', 'M'}, noise)},
        {"hdr runs cut short", hdr_run_length(8, 2, 9)},
        {"hdr runs missing", hdr_run_length(64, 64, 0)},
        {"png 100000 x 100000", png_claiming(100000, 100000)},
        {"png 20000 x 20000", png_claiming(20000, 20000)},
        {"bmp 100000 x 100000", bmp_claiming(100000, 100000)},
        {"gif 65535 x 65535", gif_claiming(65535, 65535)},
        {"jpg 65535 x 65535", jpeg_claiming_largest()},
    };
    for (const Case& c : cases) {
        const std::string source = picture("hostile", c.bytes);
        for (const char* mode : {"bmp", "ppm"}) {
            const ProgramRun run = run_pavimo({mode, source, path("out")});
            ASSERT_TRUE(run.exited) << c.name << " (" << mode << "): crashed or hung";
            EXPECT_EQ(run.status, 1) << c.name << " (" << mode << ")";
            // Either message will do, because a huge claimed size can be turned down by the
            // decoder or fail at the allocation, and which comes first may depend on the machine.
            EXPECT_TRUE(run.err == CANNOT_READ || run.err == OUT_OF_MEMORY)
                << c.name << " (" << mode << "): " << run.err;
            EXPECT_EQ(run.out, "") << c.name << " (" << mode << ")";
            EXPECT_FALSE(std::filesystem::exists(path("out"))) << c.name;
        }
    }
}

// A JPEG whose first Huffman table asks for more than 256 codes.
std::vector<uint8_t> jpeg_with_crowded_table() {
    std::vector<uint8_t> jpg = encode_jpg(16, 16, noise_pixels(16, 16, 3, 3), 90);
    // The bound keeps the last byte of the counts, at i + 20, inside the vector.
    for (size_t i = 0; i + 21 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC4) {
            // The counts start 5 bytes after the marker's first byte, behind marker, length and
            // table number, one for each code length from 1 to 16 bits. Two counts of 200 alone
            // make 400 codes. The loop then stops, so later tables stay intact.
            jpg[i + 5 + 14] = 200;  // codes of 15 and 16 bits
            jpg[i + 5 + 15] = 200;
            break;
        }
    }
    return jpg;
}

// A file whose table definition ends inside its code counts; the decoder reads zeros after
// the end, and the counts present already make 469 codes.
const std::vector<uint8_t> JPEG_TABLE_PAST_THE_END = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x00, 0x00, 0, 0, 0,    0,
                                                      0,    0,    0,    0,    0,    0,    0,    0, 0, 0xF8, 0xDD};

std::vector<uint8_t> psd_with_alpha(int width, int height) {
    std::vector<uint8_t> psd = encode_psd(width, height, noise_pixels(width, height, 3, 4));
    // Only the low byte needs changing, as the count was 3.
    psd[13] = 4;  // channel count, big-endian at 12
    // The planes lie one after the other without compression, so a fourth is simply added at the
    // end: 35 bytes for 7 x 5. The cast comes first so that the product is computed as size_t and
    // not as int.
    psd.resize(psd.size() + static_cast<size_t>(width) * height, 0x40);
    return psd;
}

std::vector<uint8_t> text_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Stricter than the test before: all four modes run, and only CANNOT READ IMAGE is accepted, not a
// failed allocation. Complete files such as the 16-bit grey PNM and the PIC are refused as well.
TEST_F(Pavimo, HostileFilesThatHarmedTheDecoderAreRefusedInEveryMode) {
    const std::vector<uint8_t> rgb = noise_pixels(7, 5, 3, 8);
    const std::vector<uint8_t> tga = encode_tga(7, 5, 3, rgb, false);
    const std::vector<uint8_t> pic = encode_pic(7, 5, rgb);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In the 7 x 0 case the byte 0xFF stands where a digit is expected, so the height is read as
    // 0. The literal is split there because a hex escape would otherwise take the following 5 into
    // itself. 26000 x 26000 RGB is 2028000000 bytes, which still fits an int, so a check for
    // overflow alone would let it pass.
    const Case cases[] = {
        // 16-bit grey PNM: the decoder reads past its buffer (every size, even complete files).
        {"pnm 16-bit grey header only", text_bytes("P5\n3000 3000\n65535\n")},
        {"pnm 16-bit grey header and 100 bytes", with_prefix(text_bytes("P5\n3000 3000\n65535\n"), cut(rgb, 100))},
        {"pnm 16-bit grey complete", encode_pnm(7, 5, 1, noise_pixels(7, 5, 1, 2), 65535)},
        // Zero sides: the decoder hands them over, the fitting then reads past the source.
        {"bmp 0 x 39680", bmp_claiming(0, 39680)},
        {"pnm 7 x 0", with_prefix(text_bytes("P6\n7 \xff"
                                             "5\n255\n"),
                                  rgb)},
        // Uncompressed pixels that are not there: refused before anything is allocated.
        {"bmp 26000 x 26000 header", bmp_claiming(26000, 26000)},
        {"tga cut in the last row", cut(tga, tga.size() - 5)},
        // A number longer than an int overflows inside the decoder's PNM header reader.
        {"pnm width of 35 digits", with_prefix(text_bytes("P5\n22222222222222222222222222222222227 4\n255\n"), rgb)},
        // JPEG Huffman tables of more than 256 codes: writes past the decoder's tables.
        {"jpg table of 400 codes", jpeg_with_crowded_table()},
        {"jpg table counts past the end", JPEG_TABLE_PAST_THE_END},
        // PIC: a damaged file makes the decoder read from a null pointer; the format is refused.
        {"pic damaged", cut(pic, pic.size() - 1)},
        {"pic complete", pic},
        // PSD with a fourth channel: out-of-range float to byte conversions in the decoder.
        {"psd with alpha", psd_with_alpha(7, 5)},
    };
    for (const Case& c : cases) {
        const std::string source = picture("hostile", c.bytes);
        for (const char* mode : {"bmp", "ppm", "png", "jpg"}) {
            const ProgramRun run = run_pavimo({mode, source, path("out")});
            ASSERT_TRUE(run.exited) << c.name << " (" << mode << "): crashed or hung";
            EXPECT_EQ(run.status, 1) << c.name << " (" << mode << ")";
            EXPECT_EQ(run.err, CANNOT_READ) << c.name << " (" << mode << ")";
            EXPECT_EQ(run.out, "") << c.name << " (" << mode << ")";
            EXPECT_FALSE(std::filesystem::exists(path("out"))) << c.name << " (" << mode << ")";
        }
    }
}

// An empty IDAT chunk is allowed; the decoder's handling of it is left out of the sanitizer
// checks of the fuzz build, on the strength of these two outcomes.
TEST_F(Pavimo, EmptyPngDataChunkIsHarmless) {
    const std::vector<uint8_t> rgb = noise_pixels(7, 5, 3, 11);
    const std::vector<uint8_t> png = encode_png(7, 5, 3, rgb);
    // The 25 are 4 for the length, 4 for the type, 13 of data and 4 for the checksum.
    constexpr size_t AFTER_HEADER_CHUNK = 8 + 25;  // signature, IHDR with its length, type and CRC
    std::vector<uint8_t> empty_first(png.begin(), png.begin() + AFTER_HEADER_CHUNK);
    put_png_chunk(empty_first, "IDAT", {});
    // The copy must be taken before the real data is appended on the next line; after that it
    // would be a complete picture and not one without data.
    std::vector<uint8_t> empty_only = empty_first;
    empty_first.insert(empty_first.end(), png.begin() + AFTER_HEADER_CHUNK, png.end());
    put_png_chunk(empty_only, "IEND", {});

    const ProgramRun good = run_pavimo({"ppm", picture("first.png", empty_first), path("out.ppm")});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "7 5\n");
    // Built by hand from header and source pixels, so a match shows that the empty chunk changed
    // nothing in the result.
    std::vector<uint8_t> expected = {'P', '6', '\n', '7', ' ', '5', '\n', '2', '5', '5', '\n'};
    expected.insert(expected.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(read_bytes(path("out.ppm")), expected);

    // With no data at all the same empty chunk leads to an ordinary refusal.
    const ProgramRun bad = run_pavimo({"ppm", picture("only.png", empty_only), path("none.ppm")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, CANNOT_READ);
}

TEST_F(Pavimo, DecodingBeyondTheMemoryLimitIsRefusedBeforehand) {
    // 300 x 300 pixels: 810000 bytes to decode at 8 bits, 1350000 at 16 bits, against 1 MiB.
    const std::string eight = picture("eight.png", encode_png(300, 300, 3, noise_pixels(300, 300, 3, 4)));
    const std::string sixteen = picture("sixteen.png", encode_png16(300, 300, noise_pixels(300, 300, 3, 5)));
    const std::string out = path("out.ppm");
    struct Case {
        std::string environment;
        std::string source;
        int status;
        std::string out;
        std::string err;
    };
    // 1350000 lies between 1 MiB = 1048576 and 2 MiB = 2097152, so the 16-bit file is refused at 1
    // and read at 2, while the 8-bit one passes at 1. A value that is not a plain number, such as
    // 1x, falls back to the default just as 0 does.
    const Case cases[] = {
        {"PAVIMO_SPEICHER=1", eight, 0, "240 240\n", ""},
        {"PAVIMO_SPEICHER=1", sixteen, 1, "", CANNOT_READ},
        {"PAVIMO_SPEICHER=2", sixteen, 0, "240 240\n", ""},
        {"PAVIMO_SPEICHER=0", sixteen, 0, "240 240\n", ""},  // no limit of 0: the default
        {"PAVIMO_SPEICHER=1x", sixteen, 0, "240 240\n", ""},
        {"", sixteen, 0, "240 240\n", ""},
    };
    for (const Case& c : cases) {
        // The setting goes before the program's name, so the shell applies it to this one run. The
        // empty setting leaves only a leading blank. In the box of 400 x 240 the height limits,
        // hence 240 x 240 from a square source.
        const CommandResult run =
            run_command(c.environment + " " +
                        program_command(PAVIMO_PATH, {"ppm", c.source, out, "--hoehe", "240", "--breite", "400"}));
        EXPECT_EQ(run.status, c.status) << c.environment << " " << c.source;
        EXPECT_EQ(run.out, c.out) << c.environment << " " << c.source;
        EXPECT_EQ(run.err, c.err) << c.environment << " " << c.source;
    }
}

// The picture itself can be written here, and only the line with its size cannot. A caller that
// relies on that line must not be told of a success.
TEST_F(Pavimo, ALostSizeLineIsAFailure) {
    const std::string source = picture("in.png", encode_png(40, 30, 3, noise_pixels(40, 30, 3, 5)));
    // The first redirection lets stdout be opened and fails the write, the second starts the
    // program with stdout closed. In that state a file opened by the program can be given
    // descriptor 1, so the two cases are not the same.
    for (const char* redirection : {" >/dev/full", " >&-"}) {
        const CommandResult run =
            run_command("{ " + program_command(PAVIMO_PATH, {"png", source, path("out.png")}) + redirection + "; }");
        EXPECT_EQ(run.status, 1) << redirection;
        EXPECT_EQ(run.err, CANNOT_WRITE) << redirection;
    }
}

// Adds png and jpg to the full-device check, which the earlier test makes for bmp and ppm only.
// The target opens without trouble, so the error can show up only while writing or closing, and no
// size line may be printed before that is known.
TEST_F(Pavimo, EveryModeReportsAFullDisk) {
    const std::string source = picture("in.png", encode_png(40, 30, 3, noise_pixels(40, 30, 3, 5)));
    for (const char* mode : {"bmp", "ppm", "png", "jpg"}) {
        const ProgramRun run = run_pavimo({mode, source, "/dev/full"});
        EXPECT_EQ(run.status, 1) << mode;
        EXPECT_EQ(run.err, CANNOT_WRITE) << mode;
        EXPECT_EQ(run.out, "") << mode;
    }
}

}  // namespace

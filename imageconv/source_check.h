// Checks of a picture file made before the decoder sees it. The decoder takes a file's
// claimed size on trust: it allocates for it and decodes a file that ends early as if zero
// bytes followed. These checks refuse what cannot be a picture of the claimed size, and the
// format variants the decoder cannot read safely.
#pragma once

#include <cstdint>
#include <cstdio>

// The formats as the decoder tells them apart, in the order it tries them.
enum SourceFormat {
    SOURCE_JPEG,
    SOURCE_PNG,
    SOURCE_BMP,
    SOURCE_GIF,
    SOURCE_PSD,
    SOURCE_PIC,
    SOURCE_PNM,
    SOURCE_HDR,
    SOURCE_TGA,  // no signature: whatever is left
};

// The format the decoder will take the file for, from its first bytes.
SourceFormat source_format(const uint8_t* head, std::size_t count);

constexpr std::size_t SOURCE_HEAD_BYTES = 128;

// False for what the decoder cannot read safely at all: PIC files, and PSD files with four or
// more channels. `head` holds the file's first bytes (as many as there are, up to
// SOURCE_HEAD_BYTES).
bool source_variant_safe(const uint8_t* head, std::size_t count);

// Whether a file of `file_bytes` bytes can hold a picture of width x height in the file's
// format: the pixels need at least this many bytes where they are stored uncompressed, and
// no compression in the format packs more than a known number of pixels into one byte. A side
// below 1 never fits. PNM is checked against its own header by inspect_source.
bool source_size_fits(const uint8_t* head, std::size_t count, uint64_t file_bytes, int width, int height);

// Radiance HDR: false when a run-length scanline ends early, where the decoder would loop for
// ever. Reads the file from its start; other formats give true.
bool hdr_runs_end_inside(std::FILE* file, int width, int height);

// What the decoder's information call tells of a file.
struct SourceInfo {
    int width = 0;
    int height = 0;
    int channels = 0;       // in the file
    int channel_bytes = 1;  // per sample as decoded: 2 for 16-bit files, 4 for HDR (floats)
};

// How much memory a decoder-bound picture may take unless the environment says otherwise.
constexpr uint64_t DECODE_LIMIT_DEFAULT = 1ull << 30;
// Names the limit in MiB, for pictures larger than the default allows.
constexpr const char* DECODE_LIMIT_ENVIRONMENT = "PAVIMO_SPEICHER";

// The bytes the decoder holds at its peak for the picture: its samples as decoded, twice (the
// inflated stream and the picture made from it, as for PNG), and the 8-bit picture with
// `wanted_channels` that it hands back. Saturates instead of wrapping.
uint64_t decode_bytes(const SourceInfo& info, int wanted_channels);

// Every check of an open file, the decoder's information calls among them; false when the
// file must not go to the decoder. Leaves the file at its start.
bool inspect_source(std::FILE* file, SourceInfo& info);

#pragma once

// Audio files through libsndfile: the format chosen by the file name's extension, tags from
// the stream header, 16-bit samples. The file is written under a temporary name beside the
// final one and renamed once complete, so the final name never holds half a file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/render.h"
#include "renderer/tags.h"

struct AudioFormat {
    const char* extension;   // with its dot, matched without regard to case
    const char* name;        // as messages name it
    int sf_format;           // libsndfile's container and encoding
    bool lossless;           // the quality is a compression level 0-8, else a quality 0-10
    bool has_quality;        // WAV has neither
    std::vector<int> rates;  // the only rates the encoder takes; empty: any
    bool latin1_tags;        // the encoder writes tag text as Latin-1
};

constexpr int QUALITY_DEFAULT = 5;  // FLAC's own default level; the middle of the lossy scale
constexpr int QUALITY_MAX_LOSSLESS = 8;
constexpr int QUALITY_MAX_LOSSY = 10;

// The format for `path`'s extension; nullptr when none fits.
const AudioFormat* audio_format_for(std::string_view path);

// The quality of the option's text (empty: QUALITY_DEFAULT); false when it is no whole
// number in the format's range.
bool parse_quality(const std::string& text, const AudioFormat& format, int& quality);

// Why the format cannot be written at `rate`; empty when it can.
std::string rate_problem(const AudioFormat& format, double rate);

struct AudioFile {
    std::string path;
    std::string temp_path;  // empty when writing straight into a device or pipe
    int fd = -1;
    void* sound = nullptr;  // libsndfile's handle
    int io_error = 0;       // errno of the first failed read, write or seek
    int channels = 1;
    bool flac = false;
    bool ogg = false;          // Vorbis or Opus in Ogg pages
    uint32_t ogg_serial = 0;   // the pages' stream number, from the tags
    std::vector<short> samples;  // the renderer's bytes as host words
    // A file of its own (temp_path set) gathers the encoder's small writes (a FLAC frame is a
    // kilobyte or two, each with a position query) into large ones; `position` is the file
    // offset at which `pending` starts.
    std::vector<char> pending;
    long long position = 0;
};

// Creates the file and writes the tags. On failure `error` says why and nothing is left.
bool audio_file_open(AudioFile& file, const std::string& path, const AudioFormat& format, int rate, int channels,
                     int quality, const AudioTags& tags, std::string& error);

// The sink for the renderer's 16-bit little-endian samples.
SampleSink audio_file_sink(AudioFile& file);

// Finishes the file and gives it its final name. On failure `error` says why and nothing is left.
bool audio_file_close(AudioFile& file, std::string& error);

// Removes what was written.
void audio_file_discard(AudioFile& file);

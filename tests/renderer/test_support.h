#pragma once

// Helpers for the renderer tests: SJE streams built by code, input from memory, a sink that
// records what the renderer writes and flushes, and the in-process program run.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "renderer/frame.h"
#include "stream/writer.h"

using Bytes = std::vector<unsigned char>;

// The settings sonaro reads from `args`.
inline RenderSettings settings_for(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"sonaro"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    RenderSettings settings;
    std::string bad;
    parse_options(static_cast<int>(argv.size()), argv.data(), settings, bad);
    return settings;
}

// Deltas encoded by the tune runner's own stream writer.
inline void append_leb128(Bytes& out, std::uint64_t value) {
    std::uint8_t bytes[10];
    const int count = leb128_encode(value, bytes);
    out.insert(out.end(), bytes, bytes + count);
}

// A binary stream: magic, header, events, end marker.
struct StreamBuilder {
    Bytes bytes;

    explicit StreamBuilder(const std::string& header) {
        bytes = {'S',
                 'J',
                 'E',
                 '1',
                 static_cast<unsigned char>(header.size() & 0xFF),
                 static_cast<unsigned char>(header.size() >> 8)};
        bytes.reserve(bytes.size() + header.size());  // also spares GCC 12 a false bounds warning
        bytes.insert(bytes.end(), header.begin(), header.end());
    }
    StreamBuilder& event(std::uint64_t delta, int chip, int reg, int value) {
        return raw_event(delta, static_cast<unsigned char>(chip << 5 | reg), value);
    }
    StreamBuilder& raw_event(std::uint64_t delta, unsigned char control, int value) {
        append_leb128(bytes, delta);
        bytes.push_back(control);
        bytes.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    Bytes end(std::uint64_t delta = 0) {
        Bytes out = bytes;
        append_leb128(out, delta);
        out.push_back(0x7F);
        return out;
    }
};

// The information record as the tune runner writes it, with the three keys the renderer reads.
inline std::string tune_record(const std::string& cps = "985248", const std::string& model = "6581",
                               const std::string& sids = "54272") {
    return "{\"title\":\"Test\",\"author\":\"Me\",\"released\":\"2026\",\"format\":\"PSID\",\"version\":2,"
           "\"song\":1,\"songs\":1,\"start_song\":1,\"clock\":\"PAL\",\"cps\":" +
           cps + ",\"model\":\"" + model + "\",\"sids\":[" + sids +
           "],\"speed\":\"vbi\",\"load\":4096,\"init\":4096,\"play\":4099,\"start_cycles\":0,"
           "\"md5\":\"0123456789abcdef0123456789abcdef\",\"basic\":false}";
}

// Input from memory, through a real FILE like standard input.
struct MemoryFile {
    std::FILE* file;
    explicit MemoryFile(const Bytes& bytes) : file(std::tmpfile()) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    MemoryFile() : file(std::tmpfile()) {}
    ~MemoryFile() { std::fclose(file); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        for (int c = std::getc(file); c != EOF; c = std::getc(file)) out.push_back(static_cast<char>(c));
        return out;
    }
};

// Records every byte written and the byte count at each flush. Writes start failing with
// `error` once `byte_budget` bytes have been taken (and flushes too, with `fail_flushes`).
struct RecordingSink {
    Bytes bytes;
    std::vector<std::size_t> flushes;  // bytes written before each flush
    std::size_t byte_budget = SIZE_MAX;
    bool fail_flushes = false;
    int error = ENOSPC;

    SampleSink sink() {
        return SampleSink{this,
                          [](void* context, const void* data, std::size_t size, std::size_t count) {
                              auto& self = *static_cast<RecordingSink*>(context);
                              const auto* first = static_cast<const unsigned char*>(data);
                              std::size_t taken = 0;
                              while (taken < count && self.bytes.size() + size <= self.byte_budget) {
                                  self.bytes.insert(self.bytes.end(), first + taken * size, first + (taken + 1) * size);
                                  ++taken;
                              }
                              if (taken < count) errno = self.error;
                              return taken;
                          },
                          [](void* context) {
                              auto& self = *static_cast<RecordingSink*>(context);
                              if (self.fail_flushes) {
                                  errno = self.error;
                                  return false;
                              }
                              self.flushes.push_back(self.bytes.size());
                              return true;
                          }};
    }
};

struct RunResult {
    int status = -1;
    Bytes out;
    std::vector<std::size_t> flushes;
    std::string err;
};

// Runs the program in this process on `input` with the given arguments (without the name).
inline RunResult run_in_process(const std::vector<std::string>& args, const Bytes& input, RecordingSink recorder = {}) {
    std::vector<const char*> argv{"sonaro"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    MemoryFile in(input);
    MemoryFile err;
    RunResult result;
    result.status = sonaro_run(static_cast<int>(argv.size()), argv.data(), in.file, recorder.sink(), err.file);
    result.out = recorder.bytes;
    result.flushes = recorder.flushes;
    result.err = err.text();
    return result;
}

// How many samples the engine itself gives for the given runs of cycles, set up the way the
// program sets it up; the program must give exactly this many before decimation.
inline long engine_sample_count(const std::vector<std::uint64_t>& runs, const StreamInfo& info = {},
                                const RenderSettings& settings = {}) {
    SID chip;
    StreamInfo one = info;
    one.chip_count = 1;
    if (!setup_chips(&chip, one, settings)) return -1;
    short buffer[MAX_BLOCK];
    long samples = 0;
    for (std::uint64_t run : runs) {
        while (run > 0) {
            cycle_count left = static_cast<cycle_count>(run);
            samples += chip.clock(left, buffer, MAX_BLOCK, 1);
            run -= static_cast<std::uint64_t>(static_cast<cycle_count>(run) - left);
        }
    }
    return samples;
}

// The decimation filter written the plain way: a ring of the latest values, the first
// coefficient on the oldest one, one output for every `factor`-th value.
struct RingFilter {
    std::vector<float> coefficients;
    std::vector<float> history;
    int pos = 0;
    int phase = 0;
    int factor;

    RingFilter(double rate, int f) : coefficients(design_lowpass(rate, f)), history(coefficients.size()), factor(f) {}

    bool push(double value, double& out) {
        const int taps = static_cast<int>(history.size());
        history[static_cast<std::size_t>(pos)] = static_cast<float>(value);
        pos = (pos + 1) % taps;
        if (++phase < factor) return false;
        phase = 0;
        float sum = 0.0f;
        for (int k = 0; k < taps; ++k) {
            const float product =
                coefficients[static_cast<std::size_t>(k)] * history[static_cast<std::size_t>((pos + k) % taps)];
            sum += product;
        }
        out = sum;
        return true;
    }
};

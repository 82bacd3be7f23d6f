// sonaro's stream reading and rendering on arbitrary bytes after a valid magic. The first
// input byte picks the command line. Long gaps are rendered in full by design, so the sink
// ends the run once it has taken a bounded stretch of C64 time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer/frame.h"
#include "renderer/header.h"

namespace {

constexpr double MAX_RENDERED_SECONDS = 0.1;
constexpr double MAX_RENDERED_CYCLES = 1.0e5;  // about a tenth of a second of PAL time
constexpr std::size_t HEADER_LENGTH_BYTES = 2;
constexpr std::size_t SLACK_BYTES = 4096;

struct BoundedSink {
    std::size_t taken = 0;  // bytes
    std::size_t limit = 0;
};

std::size_t bounded_write(void* context, const void*, std::size_t size, std::size_t count) {
    auto* sink = static_cast<BoundedSink*>(context);
    if (sink->taken + size * count > sink->limit) return 0;
    sink->taken += size * count;
    return count;
}

bool bounded_flush(void*) { return true; }

// Command lines the options byte chooses from: every sampling method and encoding, a few
// factors, rates and models, the gap flush and muting, mono and stereo.
constexpr const char* METHODS[]
                             [3] = {
                                 {"--ueber", "4", nullptr},
                                 {"--ueber", "1", nullptr},
                                 {"--ueber", "2", nullptr},
                                 {"--ueber", "9", nullptr},
                                 {"--fast", nullptr, nullptr},
                                 {"--interp", nullptr, nullptr},
                                 {"--resample", nullptr, nullptr},
                                 {"--ueber", "65536", nullptr},  // beyond the chips' clock at every rate here: refused at once
};
constexpr const char* RATES[] = {"22050", "8000", "44100", "-1"};
constexpr const char* MODELS[] = {"", "6581", "8580", ""};

// Stereo with the other encodings and the muting.
bool stereo(uint8_t choice) { return (choice & 0x60) == 0x60; }

std::vector<std::string> command_line(uint8_t choice) {
    std::vector<std::string> args = {"sonaro"};
    for (const char* word : METHODS[choice & 7]) {
        if (word != nullptr) args.emplace_back(word);
    }
    args.insert(args.end(), {"-r", RATES[(choice >> 3) & 3]});
    if ((choice & 0x20) != 0) args.emplace_back((choice & 0x80) != 0 ? "--s16" : "--fein");
    if ((choice & 0x40) != 0) args.insert(args.end(), {"--sofort", "--stumm", "5", "--verstaerkung", "3.5"});
    if (stereo(choice)) args.emplace_back("--stereo");
    const char* model = MODELS[(choice >> 6) & 3];
    if (*model != 0) args.insert(args.end(), {"--modell", model});
    return args;
}

// The clock sonaro will read, so that the bound holds in cycles too.
double stream_clock(const uint8_t* data, std::size_t size) {
    if (size < HEADER_LENGTH_BYTES) return StreamInfo{}.clock;
    const std::size_t length = data[0] | static_cast<std::size_t>(data[1]) << 8;
    const std::size_t present = size - HEADER_LENGTH_BYTES < length ? size - HEADER_LENGTH_BYTES : length;
    return parse_header(std::string_view(reinterpret_cast<const char*>(data + 2), present), "").clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    const std::vector<std::string> args = command_line(data[0]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    std::string input = "SJE1";
    input.append(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* in = fmemopen(input.data(), input.size(), "rb");
    std::FILE* err = std::fopen("/dev/null", "w");
    if (in == nullptr || err == nullptr) std::abort();

    const double clock = stream_clock(data + 1, size - 1);
    double seconds = MAX_RENDERED_SECONDS;
    if (clock > 0 && MAX_RENDERED_CYCLES / clock < seconds) seconds = MAX_RENDERED_CYCLES / clock;
    BoundedSink bound;
    const double rate = std::atof(RATES[(data[0] >> 3) & 3]);
    const double sample_bytes = ((data[0] & 0x20) != 0 ? 2 : 1) * (stereo(data[0]) ? 2 : 1);
    bound.limit = rate > 0 ? static_cast<std::size_t>(seconds * rate * sample_bytes) + SLACK_BYTES : 0;
    const SampleSink sink{&bound, bounded_write, bounded_flush};

    const int status = sonaro_run(static_cast<int>(argv.size()), argv.data(), in, sink, err);
    std::fclose(in);
    std::fclose(err);
    if (status != 0 && status != 1) std::abort();  // no argument here is unknown
    return 0;
}

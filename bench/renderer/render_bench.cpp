// Rendering speed: a generated 60-second stream through the whole program (in this process,
// output thrown away), against the sound engine alone on the same writes, and the filter
// alone. Counters: `x_realtime` is seconds of music per second of work.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c64/clock.h"
#include "renderer/decimator.h"
#include "renderer/frame.h"
#include "stream/writer.h"

namespace {

constexpr std::uint64_t FRAME_CYCLES = 19705;  // one PAL video frame: the usual player tick
constexpr int SECONDS_RUN = 60;
constexpr int FRAMES_RUN = SECONDS_RUN * 50;
constexpr std::uint64_t WRITE_SPACING = 8;  // a store instruction every few cycles

struct Write {
    std::uint64_t delta;
    int chip;
    int reg;
    int value;
};

// A player's work per frame on every chip: three voices with moving pitch, pulse width and
// gate changes, and a filter sweep; the writes of one frame come a few cycles apart.
std::vector<Write> generate_tune(int chips) {
    std::vector<Write> writes;
    for (int c = 0; c < chips; ++c) {
        writes.push_back({0, c, 24, 0x1F});
        writes.push_back({6, c, 23, 0xF7});
        for (int v = 0; v < 3; ++v) {
            writes.push_back({6, c, 7 * v + 5, 0x19});
            writes.push_back({6, c, 7 * v + 6, 0xA8});
        }
    }
    std::uint64_t previous_span = 0;  // cycles from the previous frame's first write to its last
    for (int frame = 0; frame < FRAMES_RUN; ++frame) {
        const std::size_t first = writes.size();
        for (int c = 0; c < chips; ++c) {
            for (int v = 0; v < 3; ++v) {
                const int pitch = 0x0800 + ((frame * (v + 3) + c * 500) % 0x3000);
                const int base = 7 * v;
                const bool new_note = (frame + 4 * v) % 12 == 0;
                writes.push_back({WRITE_SPACING, c, base + 0, pitch & 0xFF});
                writes.push_back({WRITE_SPACING, c, base + 1, pitch >> 8});
                writes.push_back({WRITE_SPACING, c, base + 2, frame & 0xFF});
                writes.push_back({WRITE_SPACING, c, base + 3, (frame >> 4) & 0x0F});
                writes.push_back({WRITE_SPACING, c, base + 4,
                                  (v == 0   ? 0x20
                                   : v == 1 ? 0x40
                                            : 0x10) |
                                      (new_note ? 0 : 1)});
            }
            writes.push_back({WRITE_SPACING, c, 22, (frame * 3) & 0xFF});
        }
        // Frames start a whole frame apart.
        writes[first].delta = FRAME_CYCLES - previous_span;
        previous_span = WRITE_SPACING * (writes.size() - first - 1);
    }
    return writes;
}

std::string header_for(int chips) {
    const char* sids[] = {"54272", "54272,54304", "54272,54304,54336"};
    return std::string("{\"title\":\"Bench\",\"clock\":\"PAL\",\"cps\":985248,\"model\":\"6581\",\"sids\":[") +
           sids[chips - 1] + "],\"start_cycles\":0}";
}

std::vector<unsigned char> encode_stream(int chips, const std::vector<Write>& writes, std::uint64_t end_delta) {
    std::vector<unsigned char> bytes = {'S', 'J', 'E', '1'};
    const std::string header = header_for(chips);
    bytes.push_back(static_cast<unsigned char>(header.size() & 0xFF));
    bytes.push_back(static_cast<unsigned char>(header.size() >> 8));
    bytes.insert(bytes.end(), header.begin(), header.end());
    auto leb = [&bytes](std::uint64_t value) {
        std::uint8_t encoded[10];
        bytes.insert(bytes.end(), encoded, encoded + leb128_encode(value, encoded));
    };
    for (const Write& w : writes) {
        leb(w.delta);
        bytes.push_back(static_cast<unsigned char>(w.chip << 5 | w.reg));
        bytes.push_back(static_cast<unsigned char>(w.value));
    }
    leb(end_delta);
    bytes.push_back(0x7F);
    return bytes;
}

// Seconds of music per second of work: the stream's frames and the half-second tail.
void report_realtime(benchmark::State& state) {
    const double seconds = static_cast<double>(FRAMES_RUN) * FRAME_CYCLES / PAL_CLOCK_HZ + 0.5;
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::IS_RATE);
}

std::size_t discard_write(void* context, const void*, std::size_t size, std::size_t count) {
    *static_cast<std::size_t*>(context) += size * count;
    return count;
}
bool discard_flush(void*) { return true; }

// Second argument 1: 16-bit output. The output is the stream's 60 s plus the half-second tail.
void BM_Sonaro60s(benchmark::State& state) {
    const int chips = static_cast<int>(state.range(0));
    const std::vector<Write> writes = generate_tune(chips);
    const std::vector<unsigned char> bytes = encode_stream(chips, writes, 0);
    std::FILE* in = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), in);
    std::vector<const char*> argv = {"sonaro"};
    if (state.range(1) != 0) argv.push_back("--s16");
    std::size_t written = 0;
    for (auto _ : state) {
        std::rewind(in);
        written = 0;
        const int status = sonaro_run(static_cast<int>(argv.size()), argv.data(), in,
                                      SampleSink{&written, discard_write, discard_flush}, stderr);
        benchmark::DoNotOptimize(status);
    }
    std::fclose(in);
    report_realtime(state);
    state.counters["bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_Sonaro60s)->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({1, 1})->Unit(benchmark::MILLISECOND);

// The engine alone at the default oversampled rate (22050 x 4): what the program cannot beat.
void BM_Engine60s(benchmark::State& state) {
    const int chips = static_cast<int>(state.range(0));
    const std::vector<Write> writes = generate_tune(chips);
    std::vector<short> buffer(MAX_BLOCK);
    for (auto _ : state) {
        SID sids[MAX_CHIPS];
        StreamInfo info;
        info.chip_count = chips;
        setup_chips(sids, info, RenderSettings{});
        auto run = [&](std::uint64_t cycles) {
            for (int c = 0; c < chips; ++c) {
                cycle_count left = static_cast<cycle_count>(cycles);
                while (left > 0) sids[c].clock(left, buffer.data(), MAX_BLOCK, 1);
            }
        };
        for (const Write& w : writes) {
            run(w.delta);
            sids[w.chip].write(static_cast<unsigned>(w.reg), static_cast<unsigned>(w.value));
        }
        run(PAL_CLOCK_HZ / 2);
        benchmark::DoNotOptimize(buffer.data());
    }
    report_realtime(state);
}
BENCHMARK(BM_Engine60s)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::MILLISECOND);

// The filter alone: one second of oversampled values at the default settings.
void BM_DecimatorOneSecond(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    Decimator decimator;
    decimator_init(decimator, 22050, factor);
    std::vector<double> in(MAX_BLOCK), out(MAX_BLOCK);
    for (int i = 0; i < MAX_BLOCK; ++i) in[static_cast<std::size_t>(i)] = (i * 7919 % 65536) - 32768;
    const int values = 22050 * factor;
    for (auto _ : state) {
        for (int done = 0; done < values; done += MAX_BLOCK) {
            decimator_push(decimator, in.data(), std::min(MAX_BLOCK, values - done), out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::IS_RATE);
}
BENCHMARK(BM_DecimatorOneSecond)->Arg(4)->Arg(8)->Unit(benchmark::MICROSECOND);

}  // namespace

BENCHMARK_MAIN();

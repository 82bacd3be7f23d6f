// Render speed of one chip: three voices playing, filter on, in each sampling mode.
// Reports how many times faster than real time the chip renders ("x_realtime").

#include <benchmark/benchmark.h>

#include "c64/clock.h"
#include "sidsynth/sid.h"

namespace {

void play_three_voices(SID& sid) {
    const unsigned regs[][2] = {
        {0x15, 0x03}, {0x16, 0x40}, {0x17, 0xF7}, {0x18, 0x1F},  // all voices filtered, low-pass
        {0x00, 0xD6}, {0x01, 0x1C}, {0x02, 0x00}, {0x03, 0x08}, {0x05, 0x09}, {0x06, 0xF4},
        {0x04, 0x41}, {0x07, 0x6B}, {0x08, 0x0E}, {0x0C, 0x24}, {0x0D, 0xA0}, {0x0B, 0x21},
        {0x0E, 0x00}, {0x0F, 0x2A}, {0x13, 0x00}, {0x14, 0xF0}, {0x12, 0x81},
    };
    for (const auto& r : regs) sid.write(r[0], r[1]);
}

// One second of chip time per iteration, in the renderer's way: 4096-sample
// buffer, with a register write every 20000 cycles (a tune's frame rate).
void render_one_second(benchmark::State& state, sampling_method method, double rate) {
    SID sid;
    sid.set_sampling_parameters(PAL_CLOCK_HZ, method, rate);
    play_three_voices(sid);
    short buffer[4096];
    unsigned cutoff = 0x40;
    for (auto _ : state) {
        for (int frame = 0; frame < 49; ++frame) {
            cycle_count delta = 20107;
            while (delta > 0) {
                int got = sid.clock(delta, buffer, 4096);
                benchmark::DoNotOptimize(buffer[got > 0 ? got - 1 : 0]);
            }
            cutoff = (cutoff + 5) & 0xFF;
            sid.write(0x16, cutoff);
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 49 * 20107 / PAL_CLOCK_HZ, benchmark::Counter::IS_RATE);
}

void BM_Fast88200(benchmark::State& state) { render_one_second(state, SAMPLE_FAST, 88200); }
void BM_Interpolate44100(benchmark::State& state) { render_one_second(state, SAMPLE_INTERPOLATE, 44100); }
void BM_Resample44100(benchmark::State& state) { render_one_second(state, SAMPLE_RESAMPLE, 44100); }

}  // namespace

BENCHMARK(BM_Fast88200)->Unit(benchmark::MILLISECOND);
BENCHMARK(BM_Interpolate44100)->Unit(benchmark::MILLISECOND);
BENCHMARK(BM_Resample44100)->Unit(benchmark::MILLISECOND);

BENCHMARK_MAIN();

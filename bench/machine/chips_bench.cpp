#include <benchmark/benchmark.h>

#include "machine/cia.h"
#include "machine/memory.h"
#include "machine/sid.h"
#include "machine/vic.h"

// Host cost of the chip side of a tune's typical accesses. At 2000x real time one PAL
// frame (19656 cycles, 20 ms) may cost 10 us in total, CPU included.

namespace {

constexpr uint64_t PAL_FRAME = 19656;

void chips_start() { machine_reset(false, false); }

// CIA play timer: one events_update at the interrupt and the $DC0D acknowledge per frame.
void BM_CiaTimerInterrupt(benchmark::State& state) {
    chips_start();
    cia_preset(machine.cia1, 0x4025, true, 1);
    vic_preset(0x1B, 0x00, 0x00);
    for (auto _ : state) {
        const uint64_t at = machine.next_event_cycle;
        events_update(at);
        benchmark::DoNotOptimize(cia_read(machine.cia1, 13, at + 50));
    }
}
BENCHMARK(BM_CiaTimerInterrupt);

// Raster interrupt at line 0: events_update and the $D019 read and write per frame.
void BM_RasterInterrupt(benchmark::State& state) {
    chips_start();
    cia_preset(machine.cia1, 0x4025, true, 0);
    vic_preset(0x1B, 0x00, 0x01);
    for (auto _ : state) {
        const uint64_t at = machine.next_event_cycle;
        events_update(at);
        vic_write(0x19, vic_read(0x19, at + 50), at + 51);
    }
}
BENCHMARK(BM_RasterInterrupt);

// The CPU's stall check moves the bad-line window 25 times per frame.
void BM_BadlineWindows(benchmark::State& state) {
    chips_start();
    vic_preset(0x1B, 0x00, 0x00);
    for (auto _ : state) {
        badline_next(machine.badline_end);
        benchmark::DoNotOptimize(machine.badline_start);
    }
}
BENCHMARK(BM_BadlineWindows);

// Noise at the highest frequency read every `range(0)` cycles: once per frame (about 1200
// register shifts each) and in a tight random-number loop (every 20 cycles).
void BM_Osc3Noise(benchmark::State& state) {
    chips_start();
    sid_write(0xD40E, 0xFF, 0);
    sid_write(0xD40F, 0xFF, 0);
    sid_write(0xD412, 0x80, 0);
    const uint64_t step = static_cast<uint64_t>(state.range(0));
    uint64_t cycle = 0;
    for (auto _ : state) {
        cycle += step;
        benchmark::DoNotOptimize(sid_read(0xD41B, cycle));
    }
}
BENCHMARK(BM_Osc3Noise)->Arg(PAL_FRAME)->Arg(20);

// ENV3 polled once per frame through a gate cycle.
void BM_Env3PerFrame(benchmark::State& state) {
    chips_start();
    sid_write(0xD413, 0x22, 0);
    sid_write(0xD414, 0x84, 0);
    uint64_t cycle = 0;
    uint64_t frame = 0;
    for (auto _ : state) {
        cycle += PAL_FRAME;
        if (++frame % 50 == 0) sid_write(0xD412, uint8_t((frame / 50) & 1), cycle);
        benchmark::DoNotOptimize(sid_read(0xD41C, cycle + 1));
    }
}
BENCHMARK(BM_Env3PerFrame);

void count_write(uint64_t, int, int, uint8_t value) { benchmark::DoNotOptimize(value); }

// A captured register write: slot look-up, hook call, store.
void BM_SidWrite(benchmark::State& state) {
    chips_start();
    machine.sid_write_hook = count_write;
    uint64_t cycle = 0;
    for (auto _ : state) {
        cycle += 4;
        sid_write(uint16_t(0xD400 + (cycle & 7)), uint8_t(cycle), cycle);
    }
}
BENCHMARK(BM_SidWrite);

}  // namespace

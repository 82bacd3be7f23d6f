#pragma once

// SID sound chip emulation (MOS 6581 / 8580): one object per chip, fed register writes and
// clocked in cycles, producing 16-bit samples at a chosen rate. Reading the stream, mixing the
// chips and encoding the samples are the renderer's.
//
// Why the interface is shaped as it is, and stays fixed:
// - The renderer is a template over any `Chip` with these calls (render.h): the tests drive it
//   with fake chips, and another engine with the same calls could take this one's place without
//   a change to the renderer. A change here is a change to every chip type, hence fixed.
// - clock() takes the cycles to run by reference and returns when they are used or the buffer
//   is full, leaving the rest in delta_t: the caller's loop is just "clock, emit, repeat", and no
//   call ever needs more buffer than the caller has. `interleave` lets chips fill the slots of
//   one frame buffer. cycle_count is an int, so callers hand long gaps over in pieces.
// - set_sampling_parameters() returns false for settings it cannot honour rather than running
//   with others, so the program can refuse them by name before any output.
// - The state sits behind one pointer (Impl): nothing of the engine's internals reaches the
//   renderer's compilation, and the object's size does not change with them.
// - The event-list clock() means what clock() and write() in turn mean (events.h), but with
//   the writes handed over together the engine runs them between its blocks instead of
//   stopping for each.

#include "sidsynth/events.h"

enum chip_model { MOS6581, MOS8580 };
enum sampling_method { SAMPLE_FAST, SAMPLE_INTERPOLATE, SAMPLE_RESAMPLE };

class SID {
  public:
    SID();
    ~SID();
    SID(const SID&) = delete;
    SID& operator=(const SID&) = delete;

    void set_chip_model(chip_model model);
    void enable_filter(bool enable);
    void enable_external_filter(bool enable);
    // Bits 0-2 switch voices 1-3 on, bit 3 the external audio input.
    void set_voice_mask(unsigned mask);
    bool set_sampling_parameters(double clock_freq, sampling_method method, double sample_freq, double pass_freq = -1,
                                 double filter_scale = 0.97);
    void write(unsigned reg, unsigned value);
    unsigned read(unsigned reg);
    void reset();
    // Runs until delta_t cycles are used or n samples are stored (every interleave-th slot);
    // subtracts the cycles used from delta_t and returns the number of samples stored.
    int clock(cycle_count& delta_t, short* buf, int n, int interleave = 1);
    // Runs a list of events as clock() and write() one at a time would (clock_events_in_turn
    // in events.h says how), but lets the writes fall between the blocks of one batch.
    int clock(SidEvent* events, int count, int& done, short* buf, int n, int interleave = 1);

  private:
    struct Impl;
    Impl* impl;
};

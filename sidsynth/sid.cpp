#include "sidsynth/sid.h"

// Placeholder until the sound engine lands: silent output at 44100 Hz from a PAL clock.
struct SID::Impl {
    double cycles_per_sample = 985248.0 / 44100.0;
    double next_sample = 0.0;
};

SID::SID() : impl(new Impl) {}
SID::~SID() { delete impl; }
void SID::set_chip_model(chip_model) {}
void SID::enable_filter(bool) {}
void SID::enable_external_filter(bool) {}
void SID::set_voice_mask(unsigned) {}
bool SID::set_sampling_parameters(double clock_freq, sampling_method, double sample_freq, double, double) {
    if (clock_freq <= 0 || sample_freq <= 0) return false;
    impl->cycles_per_sample = clock_freq / sample_freq;
    return true;
}
void SID::write(unsigned, unsigned) {}
unsigned SID::read(unsigned) { return 0; }
void SID::reset() {}
int SID::clock(cycle_count& delta_t, short* buf, int n, int interleave) {
    int stored = 0;
    while (delta_t > 0 && stored < n) {
        impl->next_sample -= 1.0;
        --delta_t;
        if (impl->next_sample <= 0) {
            impl->next_sample += impl->cycles_per_sample;
            buf[stored * interleave] = 0;
            ++stored;
        }
    }
    return stored;
}

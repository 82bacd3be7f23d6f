#include "renderer/render.h"

// The renderer's output side: the chips' samples mixed into one or two channels, decimated,
// encoded (8-bit, coarse and fine byte, 16-bit) and written to the sink; also the stream's
// delta reading. The event loop is in render.h, the sound itself is the chips'.

#include <cerrno>
#include <cmath>

namespace {

constexpr double BYTE_SCALE = 0.00390625;  // 1/256: from the chip's 16-bit scale to 8-bit steps
constexpr double FINE_STEPS = 63.0;        // fine byte steps per 8-bit step
constexpr double BYTE_LIMIT = 127.0;       // symmetric around 0: -128 is never written
constexpr double WORD_MIN = -32768.0;
constexpr double WORD_MAX = 32767.0;
// Two or three chips share the headroom of one; their sum would clip at full level otherwise.
constexpr double MULTI_CHIP_GAIN = 0.7;
// 2^64, the first count of cycles a 64-bit counter cannot hold.
constexpr double CYCLE_COUNT_LIMIT = 18446744073709551616.0;

// A gain of nan or an infinite one times silence gives nan: it encodes as silence.
double limit(double value, double low, double high) {
    if (std::isnan(value)) return 0.0;
    return value < low ? low : value > high ? high : value;
}

std::size_t stdio_write(void* context, const void* data, std::size_t size, std::size_t count) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(context));
}

bool stdio_flush(void* context) { return std::fflush(static_cast<std::FILE*>(context)) == 0; }

}  // namespace

SampleSink stdio_sink(std::FILE* file) { return SampleSink{file, stdio_write, stdio_flush}; }

std::int8_t encode_s8(double value) {
    return static_cast<std::int8_t>(std::nearbyint(limit(value * BYTE_SCALE, -BYTE_LIMIT, BYTE_LIMIT)));
}

void encode_fine(double value, std::int8_t& coarse, std::int8_t& fine) {
    const double scaled = value * BYTE_SCALE;
    const double c = limit(std::nearbyint(scaled), -BYTE_LIMIT, BYTE_LIMIT);
    const double f = limit(std::nearbyint((scaled - c) * FINE_STEPS), -BYTE_LIMIT, BYTE_LIMIT);
    coarse = static_cast<std::int8_t>(c);
    fine = static_cast<std::int8_t>(f);
}

std::int16_t encode_s16(double value) { return static_cast<std::int16_t>(limit(value, WORD_MIN, WORD_MAX)); }

std::uint64_t tail_cycles(double clock) {
    const double cycles = clock * 0.5;
    if (!(cycles > 0.0)) return 0;
    if (cycles >= CYCLE_COUNT_LIMIT) return UINT64_MAX;
    return static_cast<std::uint64_t>(cycles);
}

bool read_delta(std::FILE* in, std::uint64_t& delta) {
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
        const int byte = getc_unlocked(in);
        if (byte == EOF) return false;
        if (shift < 64) {
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            shift += 7;
        }
        if ((byte & 0x80) == 0) break;
    }
    delta = value;
    return true;
}

void renderer_init(Renderer& renderer, const RenderSettings& settings, int chip_count, SampleSink sink) {
    renderer.chip_count = chip_count;
    renderer.channels = settings.stereo ? 2 : 1;
    // In stereo two chips each have a channel of their own, at the level of a single chip.
    const bool shared_headroom = chip_count > 1 && !(settings.stereo && chip_count == 2);
    renderer.mix_gain = settings.gain * (shared_headroom ? MULTI_CHIP_GAIN : 1.0);
    renderer.use_filter = settings.factor >= 2;
    if (renderer.use_filter) {
        for (int channel = 0; channel < renderer.channels; ++channel) {
            decimator_init(renderer.decimator[channel], settings.rate, settings.factor);
        }
    }
    renderer.encoding = settings.s16 ? ENCODING_S16 : settings.fine ? ENCODING_FINE : ENCODING_S8;
    renderer.sink = sink;
    renderer.write_error = 0;
}

namespace {

// Mono: the chips' sum. Stereo: chip 1 left and chip 2 right; of three chips, chip 1 left,
// chip 3 right and chip 2 at half level in both. One chip in stereo is mixed as mono and later
// copied to the right channel, which is the same as filtering the same values twice.
void mix_block(Renderer& renderer, int count) {
    const double gain = renderer.mix_gain;
    double* left = renderer.mixed[0];
    double* right = renderer.mixed[1];
    const short* chip0 = renderer.chip_samples[0];
    const short* chip1 = renderer.chip_samples[1];
    const short* chip2 = renderer.chip_samples[2];
    const bool stereo = renderer.channels == 2;
    switch (renderer.chip_count) {
        case 1:
            for (int j = 0; j < count; ++j) left[j] = chip0[j] * gain;
            break;
        case 2:
            if (stereo) {
                for (int j = 0; j < count; ++j) left[j] = chip0[j] * gain;
                for (int j = 0; j < count; ++j) right[j] = chip1[j] * gain;
            } else {
                for (int j = 0; j < count; ++j) left[j] = (chip0[j] + chip1[j]) * gain;
            }
            break;
        default:
            if (stereo) {
                for (int j = 0; j < count; ++j) left[j] = (chip0[j] + chip1[j] * 0.5) * gain;
                for (int j = 0; j < count; ++j) right[j] = (chip2[j] + chip1[j] * 0.5) * gain;
            } else {
                for (int j = 0; j < count; ++j) left[j] = (chip0[j] + chip1[j] + chip2[j]) * gain;
            }
            break;
    }
}

// Encodes `samples` values into every `stride`-th sample slot of `out`.
void encode_channel(Encoding encoding, const double* values, int samples, unsigned char* out, int stride) {
    switch (encoding) {
        case ENCODING_S16:
            for (int i = 0; i < samples; ++i, out += 2 * stride) {
                const auto word = static_cast<std::uint16_t>(encode_s16(values[i]));
                out[0] = static_cast<unsigned char>(word & 0xFF);  // little-endian
                out[1] = static_cast<unsigned char>(word >> 8);
            }
            return;
        case ENCODING_FINE:
            for (int i = 0; i < samples; ++i, out += 2 * stride) {
                std::int8_t coarse = 0;
                std::int8_t fine = 0;
                encode_fine(values[i], coarse, fine);
                out[0] = static_cast<unsigned char>(coarse);
                out[1] = static_cast<unsigned char>(fine);
            }
            return;
        case ENCODING_S8:
            for (int i = 0; i < samples; ++i, out += stride) *out = static_cast<unsigned char>(encode_s8(values[i]));
            return;
    }
}

}  // namespace

bool emit_block(Renderer& renderer, int count) {
    mix_block(renderer, count);
    const int channels = renderer.channels;
    // One chip in stereo: both channels carry the same values.
    const int mixed_channels = renderer.chip_count == 1 ? 1 : channels;

    const double* values[MAX_CHANNELS] = {renderer.mixed[0], renderer.mixed[1]};
    int samples = count;
    if (renderer.use_filter) {
        for (int channel = 0; channel < mixed_channels; ++channel) {
            samples = decimator_push(renderer.decimator[channel], renderer.mixed[channel], count,
                                     renderer.decimated[channel]);
            values[channel] = renderer.decimated[channel];
        }
    }
    if (samples == 0) return true;
    if (mixed_channels < channels) values[1] = values[0];

    const std::size_t sample_size = sample_bytes(renderer.encoding);
    for (int channel = 0; channel < channels; ++channel) {
        encode_channel(renderer.encoding, values[channel], samples, renderer.encoded + channel * sample_size, channels);
    }

    errno = 0;
    const auto wanted = static_cast<std::size_t>(samples);
    if (renderer.sink.write(renderer.sink.context, renderer.encoded, sample_size * channels, wanted) < wanted) {
        renderer.write_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::size_t sample_bytes(Encoding encoding) { return encoding == ENCODING_S8 ? 1 : 2; }

void encode_sample(Encoding encoding, double value, unsigned char* out) { encode_channel(encoding, &value, 1, out, 1); }

double decode_sample(Encoding encoding, const unsigned char* in) {
    switch (encoding) {
        case ENCODING_S16: return static_cast<std::int16_t>(static_cast<std::uint16_t>(in[0] | in[1] << 8));
        case ENCODING_FINE:
            return (static_cast<std::int8_t>(in[0]) + static_cast<std::int8_t>(in[1]) / FINE_STEPS) / BYTE_SCALE;
        case ENCODING_S8: break;
    }
    return static_cast<std::int8_t>(in[0]) / BYTE_SCALE;
}

bool flush_output(Renderer& renderer) {
    errno = 0;
    if (!renderer.sink.flush(renderer.sink.context)) {
        renderer.write_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

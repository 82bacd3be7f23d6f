#include "renderer/render.h"

#include <cerrno>
#include <cmath>

namespace {

constexpr double kByteScale = 0.00390625;  // 1/256: from the chip's 16-bit scale to 8-bit steps
constexpr double kFineSteps = 63.0;        // fine byte steps per 8-bit step
constexpr double kByteLimit = 127.0;       // symmetric around 0: -128 is never written
constexpr double kWordMin = -32768.0;
constexpr double kWordMax = 32767.0;
// Two or three chips share the headroom of one; their sum would clip at full level otherwise.
constexpr double kMultiChipGain = 0.7;
// 2^64, the first count of cycles a 64-bit counter cannot hold.
constexpr double kCycleCountLimit = 18446744073709551616.0;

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
    return static_cast<std::int8_t>(std::nearbyint(limit(value * kByteScale, -kByteLimit, kByteLimit)));
}

void encode_fine(double value, std::int8_t& coarse, std::int8_t& fine) {
    const double scaled = value * kByteScale;
    const double c = limit(std::nearbyint(scaled), -kByteLimit, kByteLimit);
    const double f = limit(std::nearbyint((scaled - c) * kFineSteps), -kByteLimit, kByteLimit);
    coarse = static_cast<std::int8_t>(c);
    fine = static_cast<std::int8_t>(f);
}

std::int16_t encode_s16(double value) { return static_cast<std::int16_t>(limit(value, kWordMin, kWordMax)); }

std::uint64_t tail_cycles(double clock) {
    const double cycles = clock * 0.5;
    if (!(cycles > 0.0)) return 0;
    if (cycles >= kCycleCountLimit) return UINT64_MAX;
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
    renderer.mix_gain = settings.gain * (chip_count > 1 ? kMultiChipGain : 1.0);
    renderer.use_filter = settings.factor >= 2;
    if (renderer.use_filter) decimator_init(renderer.decimator, settings.rate, settings.factor);
    renderer.encoding = settings.s16 ? ENCODING_S16 : settings.fine ? ENCODING_FINE : ENCODING_S8;
    renderer.sink = sink;
    renderer.write_error = 0;
}

bool emit_block(Renderer& renderer, int count) {
    const double gain = renderer.mix_gain;
    double* mixed = renderer.mixed;
    const short* chip0 = renderer.chip_samples[0];
    const short* chip1 = renderer.chip_samples[1];
    const short* chip2 = renderer.chip_samples[2];
    switch (renderer.chip_count) {
        case 1:
            for (int j = 0; j < count; ++j) mixed[j] = chip0[j] * gain;
            break;
        case 2:
            for (int j = 0; j < count; ++j) mixed[j] = (chip0[j] + chip1[j]) * gain;
            break;
        default:
            for (int j = 0; j < count; ++j) mixed[j] = (chip0[j] + chip1[j] + chip2[j]) * gain;
            break;
    }

    const double* values = mixed;
    int samples = count;
    if (renderer.use_filter) {
        samples = decimator_push(renderer.decimator, mixed, count, renderer.decimated);
        values = renderer.decimated;
    }
    if (samples == 0) return true;

    unsigned char* out = renderer.encoded;
    std::size_t sample_size = 2;
    switch (renderer.encoding) {
        case ENCODING_S16:
            for (int i = 0; i < samples; ++i) {
                const auto word = static_cast<std::uint16_t>(encode_s16(values[i]));
                out[2 * i] = static_cast<unsigned char>(word & 0xFF);  // little-endian
                out[2 * i + 1] = static_cast<unsigned char>(word >> 8);
            }
            break;
        case ENCODING_FINE:
            for (int i = 0; i < samples; ++i) {
                std::int8_t coarse = 0;
                std::int8_t fine = 0;
                encode_fine(values[i], coarse, fine);
                out[2 * i] = static_cast<unsigned char>(coarse);
                out[2 * i + 1] = static_cast<unsigned char>(fine);
            }
            break;
        case ENCODING_S8:
            sample_size = 1;
            for (int i = 0; i < samples; ++i) out[i] = static_cast<unsigned char>(encode_s8(values[i]));
            break;
    }

    errno = 0;
    const auto wanted = static_cast<std::size_t>(samples);
    if (renderer.sink.write(renderer.sink.context, out, sample_size, wanted) < wanted) {
        renderer.write_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool flush_output(Renderer& renderer) {
    errno = 0;
    if (!renderer.sink.flush(renderer.sink.context)) {
        renderer.write_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

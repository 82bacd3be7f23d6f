/*
 * Turns timed register writes into a byte stream, with all state in the global sje. sje_open comes
 * first and resets every field, so the start cycle, the shadows and the pending snapshot have to
 * be set after it; then follow the header, the recorded writes, sje_write_end and sje_close.
 * Binary events store the distance from last_cycle, so their cycles must not decrease, while text
 * lines carry absolute cycles. Bytes collect in buf and go out when it is full or at the end.
 */
#include "stream/writer.h"

// The stream writer's one instance: events encoded into a 4 KiB buffer (binary: LEB128 delta,
// control, value; text: one line each), the register snapshot at a late start, the end.
// Write errors go to the handler the program frame gives; the format is stream/sje_format.h's.

#include <cerrno>
#include <cstring>

SjeWriter sje;

void sje_open(std::FILE* out, bool out_is_file, bool text_mode, SjeWriteErrorHandler on_write_error) {
    sje = SjeWriter{};
    sje.out = out;
    sje.out_is_file = out_is_file;
    sje.text_mode = text_mode;
    sje.on_write_error = on_write_error;
    // The highest cycle number stands for no end, as sje_record_write drops cycles from end_cycle
    // on.
    sje.end_cycle = ~uint64_t{0};
}

void sje_flush() {
    if (sje.fill == 0) return;
    // Cleared so that the handler does not receive an error left over from an earlier call.
    errno = 0;
    size_t taken = std::fwrite(sje.buf, 1, sje.fill, sje.out);
    bool flushed = std::fflush(sje.out) == 0;
    if (taken != sje.fill || !flushed) sje.on_write_error(errno);
    sje.fill = 0;
}

// On return fill is below SJE_BUFFER_SIZE, because a full buffer is flushed at once; each pass can
// therefore copy at least one byte. With fill at 4090, ten bytes go in as six, a flush, and four.
void sje_append(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        size_t piece = SJE_BUFFER_SIZE - sje.fill;
        if (piece > count) piece = count;
        std::memcpy(sje.buf + sje.fill, p, piece);
        sje.fill += static_cast<uint32_t>(piece);
        p += piece;
        count -= piece;
        if (sje.fill == SJE_BUFFER_SIZE) sje_flush();
    }
}

// Seven bits per byte, lowest first, with bit 7 set on all but the last: 300 gives AC 02, and 0
// still gives one byte.
int leb128_encode(uint64_t value, uint8_t* out) {
    int n = 0;
    for (;;) {
        bool more = value >= 0x80;
        out[n++] = static_cast<uint8_t>((value & 0x7F) | (more ? 0x80 : 0));
        value >>= 7;
        if (!more) return n;
    }
}

void sje_write_header(const char* record, uint32_t length) {
    if (length > SJE_MAX_HEADER) length = SJE_MAX_HEADER;
    if (sje.text_mode) {
        sje_append("# ", 2);
        sje_append(record, length);
        sje_append("\n", 1);
    } else {
        const uint8_t head[6] = {SJE_MAGIC[0],
                                 SJE_MAGIC[1],
                                 SJE_MAGIC[2],
                                 SJE_MAGIC[3],
                                 static_cast<uint8_t>(length & 0xFF),
                                 static_cast<uint8_t>(length >> 8)};
        sje_append(head, sizeof head);
        sje_append(record, length);
    }
}

namespace {

[[gnu::noinline]] void emit_text_event(uint64_t cycle, int chip, int reg, uint8_t value) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%llu %d %02X %02X\n", static_cast<unsigned long long>(cycle), chip, reg,
                          value);
    sje_append(line, static_cast<size_t>(n));
}

// The body of sje_emit_event, inlined into sje_record_write: a digi tune records tens of
// thousands of writes per emulated second.
inline void emit_event(uint64_t cycle, int chip, int reg, uint8_t value) {
    ++sje.event_count;
    if (sje.text_mode) {
        emit_text_event(cycle, chip, reg, value);
        return;
    }
    const uint64_t delta = cycle - sje.last_cycle;
    sje.last_cycle = cycle;
    const uint8_t control = sje_control(chip, reg);
    // With room for the longest event no further bounds check is needed. The buffer can only
    // become exactly full when 12 bytes were free and the event took all 12.
    if (SJE_BUFFER_SIZE - sje.fill >= SJE_MAX_EVENT_BYTES) [[likely]] {
        // Straight into the buffer: the same bytes and the same flush points as sje_append.
        uint8_t* out = sje.buf + sje.fill;
        int n = delta < 0x80 ? (out[0] = static_cast<uint8_t>(delta), 1) : leb128_encode(delta, out);
        out[n++] = control;
        out[n++] = value;
        sje.fill += static_cast<uint32_t>(n);
        if (sje.fill == SJE_BUFFER_SIZE) sje_flush();
        return;
    }
    // Near the end of the buffer the event is built aside, so that sje_append can split it across
    // a flush.
    uint8_t event[SJE_MAX_EVENT_BYTES];
    int n = leb128_encode(delta, event);
    event[n++] = control;
    event[n++] = value;
    sje_append(event, static_cast<size_t>(n));
}

}  // namespace

void sje_emit_event(uint64_t cycle, int chip, int reg, uint8_t value) { emit_event(cycle, chip, reg, value); }

namespace {

// All snapshot events carry start_cycle: the first holds the whole distance from last_cycle, the
// rest a delta of 0. A chip without a shadow is written as zeros.
void write_snapshot() {
    sje.snapshot_pending = false;
    for (int chip = 0; chip < sje.shadow_chips; ++chip) {
        for (int reg = 0; reg < SJE_REGISTERS; ++reg) {
            uint8_t value = sje.shadow[chip] ? sje.shadow[chip][reg] : 0;
            sje_emit_event(sje.start_cycle, chip, reg, value);
        }
    }
}

}  // namespace

void sje_record_write(uint64_t cycle, int chip, int reg, uint8_t value) {
    if (cycle < sje.start_cycle || cycle >= sje.end_cycle) return;
    // The first accepted write triggers the snapshot, which takes the shadow as it stands at this
    // call and must precede the write to keep cycles in order.
    if (sje.snapshot_pending) [[unlikely]]
        write_snapshot();
    emit_event(cycle, chip, reg, value);
}

void sje_write_end(uint64_t final_cycle) {
    // If no write fell inside the window, the snapshot is still due here.
    if (sje.snapshot_pending) write_snapshot();
    if (sje.text_mode) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "# ende %llu\n", static_cast<unsigned long long>(final_cycle));
        sje_append(line, static_cast<size_t>(n));
    } else {
        // Ten bytes of delta at most plus the marker, which has no value byte after it.
        uint8_t end[11];
        int n = leb128_encode(final_cycle - sje.last_cycle, end);
        end[n++] = SJE_END_MARKER;
        sje_append(end, static_cast<size_t>(n));
    }
    // sje_close does not empty buf, so the last bytes have to leave here.
    sje_flush();
}

void sje_close() {
    if (!sje.out_is_file) return;
    std::FILE* out = sje.out;
    sje.out = nullptr;
    errno = 0;
    if (std::fclose(out) != 0) sje.on_write_error(errno);
}

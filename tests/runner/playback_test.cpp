/*
 * Plays each shared test tune for a minute through the real program, once into a binary file and
 * once as text on standard output, and requires both forms to carry the same header, events and
 * end cycle. decode_binary and decode_text turn either form into a Stream, so one comparison of
 * vectors covers the events. A Stream starts out malformed and becomes well formed when the end
 * marker is found with nothing after it. The --stat lines of the binary run are a second source
 * for the event count, the end and the play calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

const std::string TUNES = std::string(TESTDATA_DIR) + "/tunes/";
constexpr int SECONDS = 60;

struct Event {
    uint64_t cycle;
    int chip, reg, value;
    bool operator==(const Event&) const = default;
};

struct Stream {
    bool well_formed = false;
    std::string header;
    std::vector<Event> events;
    uint64_t end = 0;
};

// Decodes a binary stream strictly: every event complete, the end marker last.
Stream decode_binary(const std::string& bytes) {
    Stream s;
    if (bytes.size() < 6 || bytes.compare(0, 4, "SJE1") != 0) return s;
    // Little-endian: the bytes 2C 01 give 300. The casts keep a char of 0x80 or more from being
    // sign-extended.
    size_t length = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8;
    if (bytes.size() < 6 + length) return s;
    s.header = bytes.substr(6, length);
    size_t at = 6 + length;
    uint64_t time = 0;
    while (at < bytes.size()) {
        uint64_t delta = 0;
        int shift = 0;
        uint8_t b;
        do {
            // Shifts up to 63 pass, so a delta has at most ten bytes; shifting a 64-bit value
            // further would be undefined.
            if (at >= bytes.size() || shift > 63) return s;
            b = static_cast<uint8_t>(bytes[at++]);
            // Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300.
            delta |= uint64_t{b & 0x7Fu} << shift;
            shift += 7;
        } while (b & 0x80);
        time += delta;
        if (at >= bytes.size()) return s;
        uint8_t control = static_cast<uint8_t>(bytes[at++]);
        // Tested before the range checks, which 0x7F would fail because 0x7F >> 5 is 3. The end
        // has a delta but no value byte.
        if (control == 0x7F) {
            s.end = time;
            s.well_formed = at == bytes.size();
            return s;
        }
        // The chip is in bits 5 and 6, the register in the low five: 0x38 is chip 1, register 24.
        if (at >= bytes.size() || (control & 0x80) || (control >> 5) > 2 || (control & 0x1F) > 24) return s;
        s.events.push_back({time, control >> 5, control & 0x1F, static_cast<uint8_t>(bytes[at++])});
    }
    return s;
}

Stream decode_text(const std::string& text) {
    Stream s;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line.rfind("# ", 0) != 0) return s;
    s.header = line.substr(2);
    while (std::getline(lines, line)) {
        if (line.rfind("# ende ", 0) == 0) {
            s.end = std::stoull(line.substr(7));
            // This read overwrites the line, so the end cycle has to be taken from it first.
            s.well_formed = !std::getline(lines, line);
            return s;
        }
        Event e{};
        std::istringstream fields(line);
        // std::hex stays in force, so register and value are both hexadecimal: 18 is register 24.
        fields >> e.cycle >> e.chip >> std::hex >> e.reg >> e.value;
        s.events.push_back(e);
    }
    return s;
}

// A missing text gives the largest uint64_t, so the caller's comparison fails with a message
// instead of an exception.
uint64_t stat_number(const std::string& stat, const std::string& after_text) {
    size_t at = stat.find(after_text);
    return at == std::string::npos ? ~uint64_t{0} : std::stoull(stat.substr(at + after_text.size()));
}

TEST(Playback, EverySharedTuneRunsAMinuteWithWellFormedStreams) {
    ASSERT_TRUE(std::filesystem::is_directory(TUNES)) << "test tunes missing: " << TUNES;
    std::string dir = make_temp_dir();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(TUNES)) {
        if (entry.path().extension() == ".sid") files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        std::string name = file.filename().string();
        std::string ravkor = program_command(RAVKOR_PATH) + " " + shell_quote(file.string());
        CommandResult info = run_command(ravkor + " --info");
        // Status 3 marks a BASIC tune, which is not played: its streams hold just a header and an
        // end at cycle 0.
        bool basic = info.status == 3;
        std::string out = dir + "/out.sje";
        CommandResult binary = run_command(ravkor + " --stat -t " + std::to_string(SECONDS) + " -o " + out);
        EXPECT_EQ(binary.status, basic ? 3 : 0) << name << binary.err;
        Stream b = decode_binary(read_file(out));
        ASSERT_TRUE(b.well_formed) << name;
        EXPECT_EQ(b.header + "\n", info.out) << name;
        CommandResult text = run_command(ravkor + " --text -t " + std::to_string(SECONDS));
        Stream t = decode_text(text.out);
        ASSERT_TRUE(t.well_formed) << name;
        EXPECT_EQ(t.header, b.header) << name;
        EXPECT_TRUE(t.events == b.events) << name << ": text and binary forms differ";
        EXPECT_EQ(t.end, b.end) << name;
        if (basic) {
            EXPECT_TRUE(b.events.empty()) << name;
            EXPECT_EQ(b.end, 0u) << name;
            continue;
        }
        EXPECT_EQ(stat_number(binary.err, "Ende bei Zyklus "), b.end) << name;
        EXPECT_EQ(stat_number(binary.err, "ravkor: "), b.events.size()) << name;
        for (size_t i = 1; i < b.events.size(); ++i) {
            ASSERT_LE(b.events[i - 1].cycle, b.events[i].cycle) << name;
        }
        if (!b.events.empty()) {
            EXPECT_LT(b.events.back().cycle, b.end) << name;
        }

        // Only these tunes have a predictable call rate, one play call per video frame.
        bool vbi_psid = info.out.find("\"format\":\"PSID\"") != std::string::npos &&
                        info.out.find("\"speed\":\"vbi\"") != std::string::npos &&
                        info.out.find("\"play\":0,") == std::string::npos;
        if (vbi_psid && binary.err.find(" - JAM") == std::string::npos) {
            // Cycles per frame: 65 * 263 for NTSC, 63 * 312 for PAL.
            uint64_t frame = info.out.find("\"clock\":\"NTSC\"") != std::string::npos ? 17095 : 19656;
            size_t at = binary.err.find(" play-Aufrufe");
            ASSERT_NE(at, std::string::npos) << name;
            // The count stands between the last comma before the word and the word itself.
            uint64_t calls = std::stoull(binary.err.substr(binary.err.rfind(", ", at) + 2));
            // One call per frame once init has returned; a long init (interrupts disabled) may
            // take the first frame or two.
            uint64_t frames = b.end / frame;
            // A PAL minute is 59114880 cycles or 3007 whole frames, so 3004 to 3008 calls pass.
            // Adding 3 on the left avoids unsigned underflow for short streams.
            EXPECT_LE(calls, frames + 1) << name << ": " << binary.err;
            EXPECT_GE(calls + 3, frames) << name << ": " << binary.err;
        }
    }
}

}  // namespace

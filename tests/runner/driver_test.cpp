/*
 * Checks the tune runner from the outside: tunes built from a few bytes of 6502 code are written
 * to a temporary file, the program runs on them as a separate command, and its text output is
 * decoded into events, an end cycle and a statistics text. The tests then compare cycle distances,
 * register values and the German phrases of the statistics. Expected cycles follow from the video
 * timing and the length of the instructions used. The last test takes another path: it sets up the
 * machine's memory in this process and asks the driver's check directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "examples/tune_builder.h"
#include "machine/memory.h"
#include "runner/driver.h"
#include "tests/support/run_command.h"

namespace {

// One register write from a text line: cycle and chip are read as decimal, register and value as
// hexadecimal.
struct Event {
    uint64_t cycle;
    int chip, reg, value;
};

struct TuneRun {
    int status;
    std::vector<Event> events;
    // Stays 0 when the output has no "# ende " line.
    uint64_t end;
    std::string stat;
};

// Runs a tune with --text --stat and decodes the events, the end and the statistics line.
TuneRun run_tune(const TuneFields& fields, const std::string& args) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/t.sid";
    write_file(path, build_tune(fields));
    // `args` comes last as one piece of command text, so it may hold several options, such as
    // "--pal -t 1".
    CommandResult r = run_command(program_command(RAVKOR_PATH) + " " + path + " --text --stat " + args);
    TuneRun run{r.status, {}, 0, r.err};
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 looks only at the start of the line, so it is a prefix test. The
        // prefix has 7 characters, hence substr(7).
        if (line.rfind("# ende ", 0) == 0) {
            run.end = std::stoull(line.substr(7));
        } else if (line.rfind("# ", 0) != 0) {
            // Other lines starting with "# " are skipped, and what remains is an event.
            Event e{};
            std::istringstream fields(line);
            fields >> e.cycle >> e.chip >> std::hex >> e.reg >> e.value;
            run.events.push_back(e);
        }
    }
    std::remove(path.c_str());
    return run;
}

// A PSID at $1000 with `init` at $1000 and `play` at $1080 (each a short byte listing).
TuneFields psid(std::vector<uint8_t> init, std::vector<uint8_t> play, uint16_t play_address = 0x1080) {
    // Offset 0 of the payload is $1000 and offset 0x80 is $1080. `init` must fit in 0x80 bytes or
    // `play` overwrites its tail, and `play` must fit in the 0x80 bytes after it. With
    // play_address 0 the play code is still in memory but has no entry point.
    TuneFields fields;
    fields.load_address = 0x1000;
    fields.init_address = 0x1000;
    fields.play_address = play_address;
    // 0xEA is NOP, so the gaps hold harmless instructions.
    fields.payload.assign(0x100, 0xEA);
    std::copy(init.begin(), init.end(), fields.payload.begin());
    std::copy(play.begin(), play.end(), fields.payload.begin() + 0x80);
    return fields;
}

// Serves as an init that returns at once and as a play that writes nothing.
const std::vector<uint8_t> RTS = {0x60};
const std::vector<uint8_t> PLAY_WRITES_D400 = {0x8D, 0x00, 0xD4, 0x60};  // STA $D400; RTS

TEST(Driver, NothingRunsWithEndZero) {
    TuneRun run = run_tune(psid(RTS, PLAY_WRITES_D400), "-t 0");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(run.end, 0u);
    // With no cycles to run, even an init of one RTS counts as not returned.
    EXPECT_NE(run.stat.find("init kehrt nicht zurueck, 0 play-Aufrufe"), std::string::npos) << run.stat;
}

// Play writes once per call, so the number of events is also the number of calls and of writes in
// the statistics. One second holds about 50 PAL or 60 NTSC frames, so 40 leaves room for the
// start.
TEST(Driver, VerticalBlankPlayOncePerFrame) {
    struct Case {
        const char* clock;
        uint64_t frame;
    } cases[] = {{"--pal", 19656}, {"--ntsc", 17095}};
    for (const Case& c : cases) {
        TuneRun run = run_tune(psid(RTS, PLAY_WRITES_D400), std::string(c.clock) + " -t 1");
        ASSERT_GE(run.events.size(), 40u) << c.clock;
        for (size_t i = 1; i < run.events.size(); ++i) {
            EXPECT_EQ(run.events[i].cycle - run.events[i - 1].cycle, c.frame) << c.clock << " call " << i;
        }
        EXPECT_NE(run.stat.find("init zurueck, " + std::to_string(run.events.size()) + " play-Aufrufe"),
                  std::string::npos)
            << run.stat;
        EXPECT_NE(run.stat.find(std::to_string(run.events.size()) + " Schreibzugriffe"), std::string::npos);
    }
}

TEST(Driver, PlayStartsFortySixCyclesAfterTheInterrupt) {
    // PAL raster line 0 matches one cycle into the line; the IRQ is taken 2 cycles later at an
    // instruction boundary. The frame starts at cycle 19656 - 10672 = 8984; the CPU idles at $FFFF,
    // so the hand-over is at 8984 + 1 + 2 = 8987 and play's STA writes in its fourth cycle.
    TuneRun run = run_tune(psid(RTS, PLAY_WRITES_D400), "--pal -t 0.1");
    ASSERT_FALSE(run.events.empty());
    // STA absolute takes four cycles and writes in the last, three after its first: 8987 + 46 + 3
    // = 9036.
    EXPECT_EQ(run.events[0].cycle, 8987u + 46 + 3);
}

// The value written is the processor port as init found it. Code at $A000 or $E000 lies under the
// BASIC or KERNAL ROM, which must be out of the map for the CPU to fetch the tune's bytes. I/O
// stays visible with 0x35 too, so the write to $D418 still arrives.
TEST(Driver, InitSeesTheBankOfItsAddress) {
    // LDA $01; STA $D418; RTS, placed at the init address.
    std::vector<uint8_t> code = {0xA5, 0x01, 0x8D, 0x18, 0xD4, 0x60};
    struct Case {
        uint16_t address;
        int bank;
    } cases[] = {{0x1000, 0x37}, {0xA000, 0x36}, {0xE000, 0x35}};
    for (const Case& c : cases) {
        TuneFields fields;
        fields.load_address = c.address;
        fields.init_address = c.address;
        fields.play_address = 0;
        fields.payload = code;
        TuneRun run = run_tune(fields, "-t 0.1");
        ASSERT_EQ(run.events.size(), 1u) << std::hex << c.address;
        EXPECT_EQ(run.events[0].value, c.bank) << std::hex << c.address;
    }
}

// The jump goes to $1001, the STX after the CLI, so init writes register 1 for ever while play
// writes register 0; the register number tells the two apart.
TEST(Driver, PlayNestsInsideInitThatEnablesInterrupts) {
    // init: CLI; STX $D401; JMP *-3 style loop that keeps writing, never returns.
    std::vector<uint8_t> init = {0x58, 0x8E, 0x01, 0xD4, 0x4C, 0x01, 0x10};
    TuneRun run = run_tune(psid(init, PLAY_WRITES_D400), "-t 0.2");
    EXPECT_EQ(run.status, 0);
    int plays = 0, init_writes = 0;
    for (const Event& e : run.events) {
        (e.reg == 0 ? plays : init_writes)++;
    }
    // 0.2 s is about 197050 PAL cycles, ten frames of 19656; 9 leaves one to spare.
    EXPECT_GE(plays, 9);
    EXPECT_GT(init_writes, plays) << "init goes on between the play calls";
    EXPECT_NE(run.stat.find("init kehrt nicht zurueck, " + std::to_string(plays) + " play-Aufrufe"), std::string::npos)
        << run.stat;
    for (const Event& e : run.events) {
        if (e.reg == 1) {
            EXPECT_EQ(e.value, 0xA8) << "X restored after each play call";
        }
    }
}

// Play stands at $1080, so its JMP at $1084 jumps to itself and the call never returns. The CLI
// before it lets the next interrupt open another call inside. Two seconds hold about 100 frames,
// so the limit, not the time, holds the count at 16.
TEST(Driver, NestingStopsAtSixteenCalls) {
    std::vector<uint8_t> play = {0x8D, 0x00, 0xD4, 0x58, 0x4C, 0x84, 0x10};  // STA $D400; CLI; JMP *
    TuneRun run = run_tune(psid(RTS, play), "-t 2");
    EXPECT_EQ(run.status, 0);
    // Two seconds at the PAL clock: 2 * 985248. Reaching the limit does not shorten the run.
    EXPECT_EQ(run.end, 1970496u);
    EXPECT_EQ(run.events.size(), 16u) << "init returned; 16 open play calls at most";
    EXPECT_NE(run.stat.find("16 play-Aufrufe"), std::string::npos) << run.stat;
}

TEST(Driver, JamEndsTheStreamAtItsCycle) {
    std::vector<uint8_t> init = {0x8D, 0x00, 0xD4, 0x02};  // STA $D400; JAM
    TuneRun run = run_tune(psid(init, RTS), "-t 1");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.events.size(), 1u);
    // The end is exclusive: with the write in cycle n, the fetch is n + 1 and the end n + 2.
    EXPECT_EQ(run.end, run.events[0].cycle + 2) << "the JAM's fetch is the cycle after the write";
    EXPECT_NE(run.stat.find(" - JAM, init kehrt nicht zurueck"), std::string::npos) << run.stat;
}

TEST(Driver, NoPlayAddressMeansNoPlayCalls) {
    TuneRun run = run_tune(psid(RTS, PLAY_WRITES_D400, 0), "-t 1");
    EXPECT_TRUE(run.events.empty());
    EXPECT_NE(run.stat.find("init zurueck, 0 play-Aufrufe"), std::string::npos) << run.stat;
}

TEST(Driver, ReaderGoingAwayEndsQuietly) {
    std::string dir = make_temp_dir();
    TuneFields fields = psid(RTS, PLAY_WRITES_D400);
    write_file(dir + "/t.sid", build_tune(fields));
    // pipefail makes a failure of the runner show, where the shell would otherwise report the
    // status of `head` alone. 600 seconds give far more text than a pipe buffers, so the runner is
    // still writing when `head` has gone.
    std::string pipeline = "set -o pipefail; " + program_command(RAVKOR_PATH) + " " + dir +
                           "/t.sid --text -t 600 | head -c 100 >/dev/null";
    CommandResult r = run_command("bash -c " + shell_quote(pipeline));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

TEST(Driver, GarbageCodeAlwaysEndsByTheEndCycle) {
    // A fixed seed gives the same 40 tunes on each run, so a failing round can be repeated.
    std::mt19937 random(64);
    for (int round = 0; round < 40; ++round) {
        TuneFields fields;
        fields.magic = round % 3 == 0 ? "RSID" : "PSID";
        fields.load_address = static_cast<uint16_t>(0x0400 + random() % 0xF000);
        fields.payload.resize(1 + random() % 8192);
        for (uint8_t& b : fields.payload) b = static_cast<uint8_t>(random());
        // Init always starts inside the payload, wrapping at 64 KiB, while play may point anywhere
        // in memory.
        fields.init_address = static_cast<uint16_t>(fields.load_address + random() % fields.payload.size());
        fields.play_address = round % 4 == 0 ? 0 : static_cast<uint16_t>(random());
        fields.speed = static_cast<uint32_t>(random());
        // Keeps bits 2 to 5, the clock and model fields, and leaves the others clear.
        fields.flags = static_cast<uint16_t>(random() & 0x3C);
        TuneRun run = run_tune(fields, "-t 0.5");
        EXPECT_EQ(run.status, 0) << "round " << round << run.stat;
        // Half a second at the PAL or NTSC clock, or earlier on a jam.
        EXPECT_LE(run.end, 511364u) << "round " << round;
        // Without a jam the run must use its full time: 492624 is half of 985248, the PAL clock.
        if (run.stat.find(" - JAM") == std::string::npos) {
            EXPECT_TRUE(run.end == 492624 || run.end == 511364) << "round " << round << ": " << run.end;
        }
        for (const Event& e : run.events) {
            EXPECT_LT(e.cycle, run.end) << "round " << round;
        }
    }
}

TEST(Driver, StandsInForTheSystemHandlerOnlyWhereItWouldRun) {
    struct Case {
        const char* name;
        uint8_t port;                     // $01: 0x37 shows the KERNAL, 0x35 the RAM beneath
        uint8_t vector_low, vector_high;  // at $0314
        bool in_place;
    };
    const Case cases[] = {
        {"default handler", 0x37, 0x31, 0xEA, true},
        {"own RAM vector", 0x37, 0x00, 0x05, false},
        {"KERNAL out of the map", 0x35, 0x31, 0xEA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reset for each case keeps the vectors and port of the one before from leaking in.
        machine_reset(false, false);
        machine.ram[0xFFFE] = 0x00;  // the RAM beneath the ROM's vector points elsewhere
        machine.ram[0xFFFF] = 0x06;
        // Vectors are stored low byte first, so 0x31, 0xEA means $EA31. The third case has this
        // vector too, but with the KERNAL hidden the CPU takes its interrupt address from RAM at
        // $FFFE, here $0600, and never gets to $0314.
        machine.ram[0x0314] = c.vector_low;
        machine.ram[0x0315] = c.vector_high;
        port_write(1, c.port);
        EXPECT_EQ(system_irq_handler_in_place(), c.in_place);
    }
}

}  // namespace

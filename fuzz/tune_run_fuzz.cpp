// A whole short tune run: arbitrary bytes as a tune, with the run choices taken from the
// first bytes of the input. The stream goes to /dev/null; a run must always end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/cycles.h"
#include "runner/frame.h"
#include "runner/loader.h"

namespace {

// Input layout: the choice bytes, then the tune file.
enum ChoiceByte { CHOICE_SONG, CHOICE_FLAGS, CHOICE_START, CHOICE_LENGTH, CHOICE_BYTES };

// C64 time stays a fraction of a second so that executions stay fast.
constexpr double MAX_LENGTH_SECONDS = 0.15;
constexpr double MAX_START_SECONDS = 0.1;
constexpr uint64_t LAST_CYCLE = static_cast<uint64_t>(MAX_LENGTH_SECONDS * NTSC_CLOCK_HZ + 0.5);
constexpr uint64_t CYCLE_SLACK = 1000;
constexpr const char* MODEL_CHOICES[] = {"6581", "8580", "6582"};

RunnerOptions options_from(const uint8_t* choice) {
    RunnerOptions options;
    options.song = choice[CHOICE_SONG];  // 0 = the tune's start song
    const uint8_t flags = choice[CHOICE_FLAGS];
    options.clock_choice = static_cast<ClockChoice>((flags & 3) % 3);
    const int model = (flags >> 2) & 3;
    if (model != 0) {
        options.has_model_choice = true;
        options.model_choice = MODEL_CHOICES[model - 1];  // the third one is refused
    }
    options.text_mode = (flags & 0x10) != 0;
    options.start_given = (flags & 0x40) != 0;
    options.start_seconds = MAX_START_SECONDS * choice[CHOICE_START] / 255.0;
    options.end_seconds = MAX_LENGTH_SECONDS * choice[CHOICE_LENGTH] / 255.0;
    options.end_given = true;  // as -t: no song-length database is read
    options.has_output_path = true;
    options.output_path = "/dev/null";
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CHOICE_BYTES || size - CHOICE_BYTES > MAX_TUNE_FILE) return -1;
    const RunnerOptions options = options_from(data);
    TuneRunReport report;
    const int status = run_tune_image(data + CHOICE_BYTES, static_cast<uint32_t>(size - CHOICE_BYTES), options, report);
    bool status_fits = false;
    switch (report.failure) {
        case TUNE_RUN_DONE: status_fits = (status == 0 && report.played) || (status == 3 && !report.played); break;
        case TUNE_RUN_USAGE:
        case TUNE_RUN_NO_SONG: status_fits = status == 1; break;
        case TUNE_RUN_REJECTED: status_fits = status == 2 && report.message != nullptr; break;
        case TUNE_RUN_NO_OUTPUT:   // /dev/null always opens
        case TUNE_RUN_NO_LENGTHS:  // -t is given
            break;
    }
    if (!status_fits) std::abort();
    // The run ends at its end cycle, give or take the last instruction or interrupt entry.
    if (report.played && report.outcome.final_cycle > LAST_CYCLE + CYCLE_SLACK) std::abort();
    return 0;
}

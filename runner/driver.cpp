#include "runner/driver.h"

#include <ctime>

#include "stream/writer.h"

int64_t cpu_time_us() { return static_cast<int64_t>(std::clock()) * 1000000 / CLOCKS_PER_SEC; }

// Placeholder until playback lands: ends the stream at the start of the recording.
DriverOutcome run_song(const TuneHeader&, const RunSettings& settings, uint64_t) {
    DriverOutcome outcome{settings.start_cycles, "", false, 0, 0, cpu_time_us()};
    sje_write_end(settings.start_cycles);
    return outcome;
}

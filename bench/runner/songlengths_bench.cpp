// Song-length lookups in a database the size of the collection's: 30000 tunes, each with its
// comment line, 60000 lines in all.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/options.h"
#include "runner/songlengths.h"

namespace {

constexpr int TUNE_COUNT = 30000;

// Four groups of eight hex digits plus the terminator fill the 33 bytes. The second group is the
// tune number itself, so no two tunes share a key; the unsigned products simply wrap.
std::string md5_of(int tune) {
    char md5[33];
    std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", tune * 2654435761u, tune, ~tune, tune * 40503u);
    return md5;
}

// Written once per process; removed at exit.
const std::string& database() {
    static const std::string path = [] {
        // mkstemp replaces the X characters in place, so this array must be writable and later
        // holds the real file name.
        char pattern[] = "/tmp/songlengths-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        std::FILE* out = fdopen(fd, "w");
        std::fputs("[Database]\n", out);
        for (int tune = 0; tune < TUNE_COUNT; ++tune) {
            std::fprintf(out, "; /MUSICIANS/X/Composer_%d/Tune_%d.sid\n%s=", tune % 977, tune, md5_of(tune).c_str());
            // A tune gets one to twelve song times: tune 13 has 13 % 12 + 1 = 2 songs, written as
            // "0:13 1:13".
            for (int song = 0; song <= tune % 12; ++song)
                std::fprintf(out, "%s%d:%02d", song ? " " : "", song % 7, tune % 60);
            std::fputc('\n', out);
        }
        std::fclose(out);
        // Static because the exit handler captures nothing, and constructed before the handler is
        // registered so that it is still alive when the handler runs.
        static std::string name = pattern;
        std::atexit([] { std::remove(name.c_str()); });
        return name;
    }();
    return path;
}

void lookup(benchmark::State& state, const std::string& md5) {
    // Fetched before the loop, which keeps writing the database out of the timing. Opening and
    // closing the file are timed with every lookup.
    const std::string& path = database();
    for (auto _ : state) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        double seconds = 0;
        benchmark::DoNotOptimize(lookup_song_length(in, md5, 1, MAX_SECONDS, &seconds));
        std::fclose(in);
    }
}

void BM_LookupFirstTune(benchmark::State& state) { lookup(state, md5_of(0)); }
void BM_LookupLastTune(benchmark::State& state) { lookup(state, md5_of(TUNE_COUNT - 1)); }
// Cannot match: a second group of ffffffff would need a tune number far above the range.
void BM_LookupMissingTune(benchmark::State& state) { lookup(state, "ffffffffffffffffffffffffffffffff"); }

BENCHMARK(BM_LookupFirstTune)->Unit(benchmark::MILLISECOND);
BENCHMARK(BM_LookupLastTune)->Unit(benchmark::MILLISECOND);
BENCHMARK(BM_LookupMissingTune)->Unit(benchmark::MILLISECOND);

}  // namespace

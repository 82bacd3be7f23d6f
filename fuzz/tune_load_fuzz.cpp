// The tune loader and the information record on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "c64/clock.h"
#include "runner/loader.h"
#include "stream/tune_info.h"

namespace {

constexpr uint32_t RECORD_CAP = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_TUNE_FILE) return -1;
    TuneHeader tune;
    const char* message = nullptr;
    if (load_tune(data, static_cast<uint32_t>(size), tune, &message) != 0) {
        if (message == nullptr) std::abort();  // a refusal always says why
        return 0;
    }
    if (tune.songs < 1 || tune.start_song < 1 || tune.start_song > tune.songs) std::abort();
    if (static_cast<uint32_t>(tune.load_address) + tune.data_length > 0x10000) std::abort();
    for (int song = 1; song <= tune.songs; ++song) song_uses_cia(tune, song);
    tune_clock(tune);
    tune_model(tune);

    // Every choice the record prints, and a buffer too small for it.
    for (int variant = 0; variant < 4; ++variant) {
        RunSettings settings{};
        settings.song = tune.start_song;
        settings.ntsc = (variant & 1) != 0;
        settings.model_8580 = (variant & 2) != 0;
        settings.cia_speed = song_uses_cia(tune, settings.song) != 0;
        settings.start_cycles = variant == 3 ? PAL_CLOCK_HZ * 30 : 0;
        char record[RECORD_CAP];
        const uint32_t length = format_tune_info(tune, settings, record, RECORD_CAP);
        // The stream header carries the record: it must be a JSON object whenever it fits.
        if (length < RECORD_CAP && !nlohmann::json::accept(std::string_view(record, length))) std::abort();
        char small[16];
        if (format_tune_info(tune, settings, small, sizeof small) != length) std::abort();
    }
    return 0;
}

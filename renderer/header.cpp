/*
 * Reads the start of the stream and turns its header text into clock, chip model and chip count.
 * read_stream_header checks the magic and collects the text; parse_header tries it as JSON and
 * falls back to plain searches. Both readers start from StreamInfo's defaults and share the rules
 * for model and chip count. Neither reports a bad value: a clock that is no number becomes 0,
 * which sonaro_run refuses.
 */
#include "renderer/header.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "stream/sje_format.h"

namespace {

constexpr std::string_view MODEL_8580 = "8580";
// The sids search needs room for the six characters of its key.
constexpr std::size_t SIDS_KEY_LENGTH = 6;

int chips_for_list_length(std::size_t entries) {
    // An empty list still means one chip. The limit is compared before the cast, so a huge count
    // cannot wrap in an int.
    if (entries == 0) return 1;
    return entries > static_cast<std::size_t>(SJE_MAX_CHIPS) ? SJE_MAX_CHIPS : static_cast<int>(entries);
}

bool model_is_8580(std::string_view header_model, std::string_view model_override) {
    // Only the exact text counts: any other non-empty override selects the 6581, even when the
    // header says 8580.
    return (model_override.empty() ? header_model : model_override) == MODEL_8580;
}

// The text of the model value: between the first two quotes after the colon that follows the
// key; empty when any of them is missing.
std::string_view plain_model_text(std::string_view text) {
    const std::size_t key = text.find("\"model\"");
    if (key == std::string_view::npos) return {};
    const std::size_t colon = text.find(':', key);
    if (colon == std::string_view::npos) return {};
    const std::size_t open = text.find('"', colon + 1);
    if (open == std::string_view::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

}  // namespace

HeaderStatus read_stream_header(std::FILE* in, std::string& text) {
    unsigned char magic[4];
    for (unsigned char& byte : magic) {
        // Stays an int until tested, as a byte of 0xFF would otherwise look like EOF.
        const int c = std::getc(in);
        if (c == EOF) return HEADER_SHORT;
        byte = static_cast<unsigned char>(c);
    }
    for (int i = 0; i < 4; ++i) {
        if (magic[i] != SJE_MAGIC[i]) return HEADER_NOT_SJE;
    }
    const int low = std::getc(in);
    if (low == EOF) return HEADER_SHORT;
    const int high = std::getc(in);
    if (high == EOF) return HEADER_SHORT;
    // Low byte first: 0x2C then 0x01 gives 300. Two bytes limit the text to 65535, so the resize
    // stays small.
    const std::size_t length = static_cast<std::size_t>(low) | (static_cast<std::size_t>(high) << 8);
    text.resize(length);
    if (length > 0 && std::fread(text.data(), 1, length, in) != length) return HEADER_SHORT;
    return HEADER_OK;
}

bool parse_header_json(std::string_view text, std::string_view model_override, StreamInfo& info) {
    // Without exceptions a syntax error yields a discarded value, which is no object and so leads
    // to the plain search.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return false;

    StreamInfo result;
    if (const auto cps = record.find("cps"); cps != record.end()) {
        // Present but not a number reads as 0, as the plain search would read it, and is refused.
        result.clock = cps->is_number() ? cps->get<double>() : 0.0;
    }
    std::string_view header_model;
    if (const auto model = record.find("model"); model != record.end() && model->is_string()) {
        // A view into record's own string, valid because record outlives its use below.
        header_model = model->get_ref<const std::string&>();
    }
    result.is_8580 = model_is_8580(header_model, model_override);
    if (const auto sids = record.find("sids"); sids != record.end() && sids->is_array()) {
        result.chip_count = chips_for_list_length(sids->size());
    }
    info = result;
    return true;
}

StreamInfo parse_header_plain(std::string_view text, std::string_view model_override) {
    StreamInfo info;

    if (const std::size_t key = text.find("\"cps\""); key != std::string_view::npos) {
        if (const std::size_t colon = text.find(':', key); colon != std::string_view::npos) {
            // strtod needs a terminated text; the copy ends where the header ends.
            const std::string number(text.substr(colon + 1));
            // Stops at the first character that is no part of the number: " 1000000, ..." gives
            // 1000000.
            info.clock = std::strtod(number.c_str(), nullptr);
        }
    }

    info.is_8580 = model_is_8580(plain_model_text(text), model_override);

    if (text.size() >= SIDS_KEY_LENGTH) {
        if (const std::size_t key = text.find("\"sids\""); key != std::string_view::npos) {
            const std::size_t open = text.find('[', key);
            const std::size_t close = text.find(']', key);
            if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
                std::size_t commas = 0;
                for (std::size_t i = open + 1; i < close; ++i) commas += text[i] == ',';
                // A list has one comma fewer than entries, so two commas mean three chips; an
                // empty list counts as one.
                info.chip_count = chips_for_list_length(commas + 1);
            }
        }
    }
    return info;
}

StreamInfo parse_header(std::string_view text, std::string_view model_override) {
    StreamInfo info;
    if (parse_header_json(text, model_override, info)) return info;
    return parse_header_plain(text, model_override);
}

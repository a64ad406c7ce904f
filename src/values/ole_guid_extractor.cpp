#include "values/ole_guid_extractor.h"

#include "toolkit/tk_trace.h"

namespace {

// Only texts longer than this are searched: shorter ones cannot hold the word and a GUID.
constexpr std::size_t min_searched_length = 45;
// The word is followed by at least this many characters before the brace is looked for.
constexpr std::size_t word_length = 4;
// A GUID written {8-4-4-4-12}: digit groups as (offset from the brace, length), and the
// characters needed from the brace through the closing brace.
constexpr std::size_t guid_groups[5][2] = {{1, 8}, {10, 4}, {15, 4}, {20, 4}, {25, 12}};
constexpr std::size_t guid_text_length = 38;

}  // namespace

ole_guid_extractor::ole_guid_extractor(std::string_view text) : text_(text) {
    TK_TRACE(2, "ole_guid_extractor::ctor(%s)", text_.c_str());
    if (text_.size() < min_searched_length) return;
    const std::size_t lower = text_.find("guid");
    const std::size_t upper = text_.find("GUID");
    TK_TRACE(1, "Locating 'guid' (%d : %d)", lower == std::string::npos ? -1 : static_cast<int>(lower),
             upper == std::string::npos ? -1 : static_cast<int>(upper));
    const std::size_t word = lower != std::string::npos ? lower : upper;
    if (word == std::string::npos) return;
    const std::size_t brace = text_.find('{', word + word_length);
    // A brace too close to the end cannot hold the 32 digits; reading them would run past it.
    if (brace == std::string::npos || text_.size() - brace < guid_text_length - 1) return;
    brace_ = static_cast<std::int64_t>(brace);
    found_ = true;
}

std::string ole_guid_extractor::get_guid() const {
    if (!found_) return std::string();
    std::string digits;
    digits.reserve(32);
    const std::size_t p = static_cast<std::size_t>(brace_);
    for (const auto& g : guid_groups) digits.append(text_, p + g[0], g[1]);
    return digits;
}

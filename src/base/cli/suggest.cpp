// Suggestions for a mistyped sub-command.

#include <algorithm>
#include <vector>

#include "cli/internal.hpp"
#include "common/strings.hpp"

namespace cli::detail {
namespace {

// Edit distance between two texts, ignoring ASCII case.
size_t Distance(std::string_view a, std::string_view b) {
    // Lower-casing both texts once up front lets the loops compare bytes directly.
    std::string s = common::ToLower(a), t = common::ToLower(b);
    std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
    for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= s.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= t.size(); ++j) {
            size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
            // The three choices drop a letter of s, add one of t, or keep or replace one. Swapped
            // letters therefore cost 2: "sl" against "ls" still counts as close.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        // The finished row becomes prev, which is why the result is read from there, even when s
        // is empty.
        std::swap(prev, cur);
    }
    return prev[t.size()];
}

constexpr size_t kMaxDistance = 2;

}  // namespace

std::string Suggestions(const Command& parent, std::string_view typed) {
    std::string lines;
    const std::string lowerTyped = common::ToLower(typed);
    for (const auto& c : parent.Commands()) {
        if (!c->IsAvailable()) continue;  // also leaves out hidden, deprecated and help
        const std::string name = c->Name();
        // The prefix test catches abbreviations too far off by distance: "st" is 4 edits from
        // "status".
        if (Distance(typed, name) <= kMaxDistance || common::ToLower(name).starts_with(lowerTyped))
            lines += "\t" + name + "\n";
    }
    return lines.empty() ? "" : "\n\nDid you mean this?\n" + lines;
}

}  // namespace cli::detail

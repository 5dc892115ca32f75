/*
 * Picks a suggestion in two passes over the candidates and wraps it as a message suffix. The first
 * pass takes the smallest edit distance and accepts it only within a limit set by length. When
 * that fails, the second looks for a prefix match. An empty string means no suggestion at each
 * step, and no state is kept between calls.
 */
#include "runner/cli/suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace runner {
namespace {

// The cast matters: std::tolower is undefined for negative char values other than EOF.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithFolded(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (folded(text[i]) != folded(prefix[i])) return false;
    return true;
}

}  // namespace

size_t editDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of a and the first j of b.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The swap builds on the cell before both letters: "uot" to "out" costs 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string nearestName(const std::string& word, const std::vector<std::string>& candidates) {
    // Long words are no slips of short names, and would make the table large.
    if (word.empty() || word.size() > 64) return {};
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& candidate : candidates) {
        if (candidate.size() > 64) continue;
        const size_t distance = editDistance(word, candidate);
        if (distance < bestDistance) bestDistance = distance, best = candidate;
    }
    // The shorter length sets the limit: "outdir" against "out" allows 1 edit but needs 3, so it
    // falls to the prefix pass.
    const size_t limit = std::max<size_t>(1, std::min(word.size(), best.size()) / 3);
    if (!best.empty() && bestDistance <= limit) return best;
    // "--outdir" for "--out", "--frame" for "--frames": one name that the word extends or
    // shortens, when only one does.
    std::string prefixed;
    for (const std::string& candidate : candidates) {
        if (candidate.size() < 2 || word.size() < 2) continue;
        if (startsWithFolded(word, candidate) || startsWithFolded(candidate, word)) {
            // A second match makes the choice ambiguous, so nothing is suggested.
            if (!prefixed.empty()) return {};
            prefixed = candidate;
        }
    }
    return prefixed;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string nearest = nearestName(word, candidates);
    return nearest.empty() ? std::string() : " (did you mean \"" + nearest + "\"?)";
}

}  // namespace runner

// "Did you mean": the known name nearest to a word that names nothing.
#ifndef TENVIK_RUNNER_SUGGEST_H
#define TENVIK_RUNNER_SUGGEST_H

#include <string>
#include <vector>

namespace runner {

/// Edit distance between two short words: insertions, deletions and substitutions, ASCII
/// letters compared without case, and a swap of two neighbours counting as one.
size_t editDistance(const std::string& a, const std::string& b);

/// The candidate nearest to word when it is near enough to be a slip (an edit for every
/// three characters, at least one; or the one candidate that word starts with, or that
/// starts with word); empty otherwise. Ties go to the candidate listed first.
std::string nearestName(const std::string& word, const std::vector<std::string>& candidates);

/// " (did you mean \"NAME\"?)" for the nearest candidate, or empty.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace runner

#endif

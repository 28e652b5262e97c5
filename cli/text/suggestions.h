// "Did you mean ...?" for a misspelt name: an option, a command or a style.
#pragma once

#include <string>
#include <vector>

namespace tovincli {

// Edits (insert, delete, replace, swap two neighbours) that turn one word into
// the other, letter case ignored.
size_t EditDistance(const std::string& a, const std::string& b);

// The names nearest to word, in the order given, when they are near enough to
// be a slip of the hand: at most one edit for short words, up to three for long
// ones. A name that differs from word only in letter case is always nearest.
std::vector<std::string> ClosestNames(const std::string& word,
                                      const std::vector<std::string>& names);

// "did you mean Film?", "did you mean Film or Fill?", or empty when no name is near.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace tovincli

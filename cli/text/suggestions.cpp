/*
 * Suggests names for a misspelt word. EditDistance counts edits between two words, ignoring ASCII
 * case. ClosestNames keeps the names at the smallest distance within an allowance that grows with
 * the word's length. DidYouMean turns them into one sentence.
 */
#include "suggestions.h"

#include <algorithm>

#include "text.h"

namespace tovincli {

// Optimal string alignment: Levenshtein with a swap of two neighbours as one
// edit, the commonest typing slip ("Flim" for "Film").
size_t EditDistance(const std::string& a, const std::string& b) {
    const std::string x = AsciiLower(a), y = AsciiLower(b);
    // d[i][j] is the distance between the first i letters of x and the first j of y; row 0 and
    // column 0 cost one edit per letter.
    std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t replace = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
            // A swap of neighbours costs one edit, so "flim" against "film" gives 1 where plain
            // Levenshtein gives 2.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}

std::vector<std::string> ClosestNames(const std::string& word,
                                      const std::vector<std::string>& names) {
    // A third of the word's length, kept between 1 and 3: "Flim" allows 1, a nine-letter word 3, a
    // twelve-letter one still 3.
    const size_t allowed = std::clamp<size_t>(word.size() / 3, 1, 3);
    size_t best = allowed + 1;
    std::vector<std::string> closest;
    for (const std::string& name : names) {
        const size_t distance = EditDistance(word, name);
        // Starting best above allowed lets the first name within the allowance in; ties are kept
        // in the order given.
        if (distance > allowed || distance > best) continue;
        // A closer name drops every farther one found before it.
        if (distance < best) closest.clear();
        best = distance;
        closest.push_back(name);
    }
    return closest;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
    const std::vector<std::string> closest = ClosestNames(word, names);
    if (closest.empty()) return {};
    std::string text = "did you mean ";
    for (size_t i = 0; i < closest.size(); ++i) {
        // Commas between names and "or" before the last: "A, B or C".
        if (i > 0) text += i + 1 == closest.size() ? " or " : ", ";
        text += closest[i];
    }
    return text + "?";
}

}  // namespace tovincli

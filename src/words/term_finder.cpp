#include "words/term_finder.hpp"

#include <algorithm>
#include <optional>

#include "text/base_forms.hpp"
#include "words/tokenizer.hpp"

namespace velmora::words {

std::vector<std::pair<std::size_t, std::size_t>> find_terms(std::string_view text,
                                                            const std::vector<search_term>& terms) {
  const std::vector<word> page = words_of(text);
  // For each word of the page, the whole word when it is the first part of a word broken at a
  // line's end, which then takes the place of both parts.
  std::vector<std::string> whole(page.size());
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    if (joined_at_line_break(text, page[i].end, page[i + 1].begin, page[i + 1].folded))
      whole[i] = page[i].folded + page[i + 1].folded;
  }
  const auto matches = [&](const search_term& term, std::size_t i, std::string_view folded) {
    return term.as_written ? folded == term.words[i] : text::finds(term.words[i], folded);
  };
  // The page word after the term's words from its `i`th on, found from page word `at` on;
  // nothing when they do not stand there.
  const auto match_from = [&](const auto& self, const search_term& term, std::size_t i,
                              std::size_t at) -> std::optional<std::size_t> {
    if (i == term.words.size()) return at;
    if (at >= page.size()) return std::nullopt;
    if (matches(term, i, page[at].folded))
      if (const auto end = self(self, term, i + 1, at + 1)) return end;
    if (!whole[at].empty() && matches(term, i, whole[at])) return self(self, term, i + 1, at + 2);
    return std::nullopt;
  };
  // Places as ranges of the page's words, first to last.
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const search_term& term : terms) {
    if (term.words.empty()) continue;
    for (std::size_t first = 0; first < page.size(); ++first) {
      if (const auto end = match_from(match_from, term, 0, first))
        places.emplace_back(first, *end - 1);
    }
  }
  std::sort(places.begin(), places.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& place : places) {
    if (!merged.empty() && place.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, place.second);
    else merged.push_back(place);
  }
  std::vector<std::pair<std::size_t, std::size_t>> bytes;
  for (const auto& [first, last] : merged) bytes.emplace_back(page[first].begin, page[last].end);
  return bytes;
}

}  // namespace velmora::words

// The index's word search and the highlight of a right-to-left page must take the same letters
// for one another: a page that a search finds must show the phrase highlighted. The index's own
// folding is read from the real table that start-up creates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "indexing/full_text_search.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_indexer.hpp"
#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "text/case_folding.hpp"
#include "text/utf8.hpp"

namespace velmora::indexing {
namespace {

using testing::glyph_run;
using testing::library_fixture;

std::string hex(char32_t c) {
  char out[16];
  std::snprintf(out, sizeof out, "U+%04X", static_cast<unsigned>(c));
  return out;
}

char32_t next_code_point(char32_t c) { return c == 0xD7FF ? 0xE000 : c + 1; }

// For each code point of `from`..`to` (surrogates passed over) that the index's words hold, the
// characters the index stores for it: the middle of the one word that "q", the character and
// "q" make. Characters that break the word in two are left out of the map.
std::map<char32_t, std::u32string> index_words_of(library_fixture& library, char32_t from,
                                                  char32_t to) {
  // One row per block of 256 code points, its rowid the block's number plus one.
  const auto first_of_block = [&](char32_t block) { return std::max<char32_t>(from, block << 8); };
  const auto last_of_block = [&](char32_t block) {
    return std::min<char32_t>(to, block << 8 | 0xFF);
  };
  {
    db::connection conn(library.db_path);
    db::transaction tx(conn);
    auto insert =
        conn.prepare("INSERT INTO pages (rowid, file_id, page_num, content) VALUES (?, 0, 0, ?)");
    for (char32_t block = from >> 8; block <= to >> 8; ++block) {
      std::string content;
      for (char32_t c = first_of_block(block); c <= last_of_block(block); ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        content += " q";
        text::append_utf8(content, c);
        content += "q";
      }
      if (content.empty()) continue;
      insert.bind(1, static_cast<std::int64_t>(block) + 1).bind(2, content).run();
      insert.reset();
    }
    tx.commit();
  }
  db::connection conn(library.db_path);
  conn.exec("CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, pages, instance)");
  auto words = conn.prepare("SELECT term, doc FROM temp.words ORDER BY doc, offset");
  std::map<char32_t, std::u32string> index_words;
  std::int64_t row = 0;
  char32_t c = 0;
  bool broken = false;  // the last word was a lone "q": the character broke its word
  // Each row's words account for every character of its block.
  const auto row_read = [&] {
    if (row == 0) return;
    EXPECT_FALSE(broken) << hex(c);
    EXPECT_EQ(c, next_code_point(last_of_block(static_cast<char32_t>(row - 1)))) << row;
  };
  while (words.step()) {
    if (words.column_int64(1) != row) {
      row_read();
      row = words.column_int64(1);
      c = first_of_block(static_cast<char32_t>(row - 1));
      broken = false;
    }
    const std::u32string term = *text::decode_utf8(words.column_text(0));
    if (term == U"q") {
      // A lone "q" is half of a broken word: the second half ends the character.
      if (broken) c = next_code_point(c);
      broken = !broken;
      continue;
    }
    EXPECT_FALSE(broken) << hex(c);
    index_words[c] = term.substr(1, term.size() - 2);
    c = next_code_point(c);
  }
  row_read();
  return index_words;
}

TEST(index_and_highlight, letters_the_index_takes_for_one_are_one_for_the_highlight) {
  // Every character of the Basic Multilingual Plane and of the next, where the cased scripts
  // beyond it lie. Where the index stores two characters alike, the highlight must compare
  // them alike; where the index leaves a character out of its word, so must the highlight.
  library_fixture library;
  const auto index_words = index_words_of(library, 1, 0x1FFFF);
  ASSERT_GT(index_words.size(), 100000u);
  EXPECT_EQ(index_words.at(U'A'), U"a");
  EXPECT_EQ(index_words.at(0xC9), U"e");
  EXPECT_EQ(index_words.at(0x10400), U"\U00010428");
  EXPECT_EQ(index_words.count(U' '), 0u);
  std::map<std::u32string, char32_t> first_of;  // an index word, the first character giving it
  std::size_t accents = 0;
  for (const auto& [c, word] : index_words) {
    const char32_t compared = text::fold_for_search(c);
    if (word.empty()) {
      EXPECT_EQ(compared, text::left_out_of_words) << hex(c);
      ++accents;
      continue;
    }
    ASSERT_EQ(word.size(), 1u) << hex(c);
    const auto [first, fresh] = first_of.emplace(word, c);
    if (!fresh) {
      EXPECT_EQ(compared, text::fold_for_search(first->second))
          << hex(c) << " and " << hex(first->second) << " are " << hex(word[0]) << " in the index";
    }
  }
  EXPECT_GT(accents, 0u);
}

// A page that holds a Hebrew line and, below it, the word; the search is of `needle`.
struct word_case {
  const char* what;
  std::string word;
  std::string needle;
};

const std::vector<word_case>& word_cases() {
  static const std::vector<word_case> cases = {
      {"accents left out", "Résumé", "resume"},
      {"accents as combining marks", "re\u0301sume\u0301", "RÉSUMÉ"},
      {"accents typed as combining marks", "résumé", "re\u0301sume\u0301"},
      {"Latin Extended-B and its accents", "Școală", "scoala"},
      {"Latin Extended-B digraph", "ǄEP", "ǆep"},
      {"two accents, case only", "VIỆT", "việt"},
      {"Greek with tonos", "ΆΘΗΝΑ", "άθηνα"},
      {"Greek Extended", "Ἀθῆναι", "ἀθῆναι"},
      {"micro sign", "5µm", "5μm"},
      {"capital sharp s", "STRAẞE", "straße"},
      // DejaVu Sans draws these signs with the letters' glyphs, and the page's text holds the
      // letters: the signs are typed.
      {"Kelvin sign", "300k", "300\u212A"},
      {"Angstrom sign", "5a", "5\u212B"},
      {"I with dot above", "İSTANBUL", "istanbul"},
      {"Cyrillic palochka", "ДӀА", "дӏа"},
      {"Cyrillic Supplement", "ԘԐ", "ԙԑ"},
      {"Georgian Asomtavruli", "ႠႡႢ", "ⴀⴁⴂ"},
  };
  return cases;
}

class index_and_highlight_pages : public ::testing::Test, public library_fixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "lib");
    std::vector<std::vector<glyph_run>> pages;
    for (const auto& c : word_cases())
      pages.push_back({glyph_run{.text = "מילים בעברית",
                                 .x = 500,
                                 .y = 60,
                                 .order = glyph_run::drawing::right_to_left},
                       glyph_run{.text = c.word, .y = 90}});
    layout = testing::make_glyph_pdf(file(), pages);
    add_file(file());
    testing::stdout_capture out;
    indexer_status status;
    ASSERT_TRUE(status.begin_run());
    content_indexer_worker(db_path, status);
  }
  std::filesystem::path file() const { return dir / "lib" / "words.pdf"; }

  testing::glyph_layout layout;
};

TEST_F(index_and_highlight_pages, a_word_the_search_finds_is_highlighted_over_its_glyphs) {
  pdf::context ctx;
  pdf::document doc = ctx.open_pdf(file());
  for (std::size_t i = 0; i < word_cases().size(); ++i) {
    const word_case& c = word_cases()[i];
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> pages;
    for (const auto& hit : search(db_path, c.needle)) pages.push_back(hit.page);
    const bool found =
        std::find(pages.begin(), pages.end(), static_cast<std::int64_t>(i + 1)) != pages.end();
    EXPECT_TRUE(found) << "the index does not find the page";
    const auto hits = doc.load_page(static_cast<int>(i)).search(c.needle);
    EXPECT_EQ(hits.size(), 1u);
    if (!found || hits.size() != 1) continue;
    // The hit covers the word, its accents too: a point either side for the glyph boxes.
    const auto& spans = layout.at(i).at(1);
    float left = 1e9f, right = -1e9f, found_left = 1e9f, found_right = -1e9f;
    for (const auto& s : spans) left = std::min(left, s.x0), right = std::max(right, s.x1);
    for (const auto& q : hits[0]) {
      found_left = std::min({found_left, q.ul.x, q.ll.x});
      found_right = std::max({found_right, q.ur.x, q.lr.x});
    }
    EXPECT_NEAR(found_left, left, 1.0f);
    EXPECT_NEAR(found_right, right, 1.0f);
  }
}

}  // namespace
}  // namespace velmora::indexing

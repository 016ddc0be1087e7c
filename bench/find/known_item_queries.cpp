/*
 * Makes queries whose right answer is known beforehand from the library's file names, titles and
 * page words. Names and titles are turned into query text and pass through unique_items, which
 * keeps those that point to a single file. The other makers start from the vocabulary's words and
 * page counts, to find rarer forms of a stem, words broken by a hyphen, and edits that give no
 * existing word. Where nothing usable comes out, an empty string tells the caller to skip the
 * item.
 */
#include "known_item_queries.hpp"

#include <mupdf/fitz.h>

#include <string_view>

#include "text/english_stemmer.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

namespace velmora::bench {

// Plain byte ranges do not depend on the locale, and the bytes of multi-byte UTF-8 characters fall
// outside them.
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool all_ascii_lower(const std::string& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), is_ascii_lower);
}

bool is_hebrew_word(const std::string& w) {
  const std::u32string letters = text::decode_utf8_lenient(w);
  // The range runs from alef to tav, final forms included; a word with vowel points, digits or
  // Latin letters fails.
  return !letters.empty() && std::all_of(letters.begin(), letters.end(),
                                         [](char32_t c) { return c >= 0x05D0 && c <= 0x05EA; });
}

std::string name_query(const std::string& filename) {
  std::string stem = filename;
  if (stem.size() > 4 && text::ascii_lower(stem.substr(stem.size() - 4)) == ".pdf")
    stem.resize(stem.size() - 4);
  std::string spaced;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '+') {
      spaced += ' ';
      continue;
    }
    // Cuts only between a small letter and a capital, so "DINFonts2Go" stays one word,
    // "dinfonts2go". Case has to be looked at here, before the whole is lowered.
    if (i > 0 && is_ascii_upper(c) && is_ascii_lower(stem[i - 1])) spaced += ' ';
    spaced += c;
  }
  return text::collapse_whitespace(text::ascii_lower(spaced));
}

std::string title_of(const std::string& path) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return {};
  // MuPDF's messages about damaged files would otherwise mix with the printed report.
  fz_set_error_callback(
      ctx, [](void*, const char*) {}, nullptr);
  fz_set_warning_callback(
      ctx, [](void*, const char*) {}, nullptr);
  fz_register_document_handlers(ctx);
  char buffer[2048] = {0};
  fz_document* doc = nullptr;
  // fz_try is built on setjmp; without fz_var the value given to doc inside it could be lost after
  // an error, and the document would not be dropped.
  fz_var(doc);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    if (fz_lookup_metadata(ctx, doc, "info:Title", buffer, sizeof buffer) < 0) buffer[0] = 0;
  }
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  // A file that cannot be opened counts as one without a title, which unique_items leaves out.
  fz_catch(ctx) { buffer[0] = 0; }
  fz_drop_context(ctx);
  return buffer;
}

bool readable(const std::string& title) {
  for (char32_t c : text::decode_utf8_lenient(title))
    if (c == 0xFFFD || c < 0x20) return false;
  return true;
}

// Hyphens are cut only from the front of a word, and a word of hyphens alone vanishes: "Sets - a
// -based well-known guide" gives "Sets a based well-known guide".
std::string title_query(const std::string& title) {
  std::string text;
  for (char c : title)
    if (c != '"') text += c;
  std::string query;
  for (std::string_view word : text::split_skipping_empty(text::collapse_whitespace(text), ' ')) {
    while (!word.empty() && word.front() == '-') word.remove_prefix(1);
    if (word.empty()) continue;
    if (!query.empty()) query += ' ';
    query += word;
  }
  return query;
}

// The space after each word keeps the cuts apart: "ab c" and "a bc" get different keys.
std::string words_key(const std::string& text) {
  std::string key;
  for (const auto& w : words::words_of(text)) key += w.folded + ' ';
  return key;
}

// Two passes, since a query is known to be unique only after the last file: when two files share a
// key, both are dropped, not just the second. The count returned is of the queries with words
// before that.
std::pair<std::vector<known_item>, std::size_t> unique_items(
    db::connection& conn,
    const std::function<std::string(const std::string&, const std::string&)>& query_of) {
  std::vector<known_item> all;
  std::map<std::string, int> seen;
  auto st = conn.prepare("SELECT path, filename FROM files");
  while (st.step()) {
    const std::string query = query_of(st.column_text(0), st.column_text(1));
    if (words::words_of(query).empty()) continue;
    ++seen[words_key(query)];
    all.push_back({st.column_text(0), query});
  }
  std::vector<known_item> unique;
  for (const auto& item : all)
    if (seen[words_key(item.query)] == 1) unique.push_back(item);
  return {unique, all.size()};
}

std::vector<std::pair<std::string, std::string>> typed_form_pairs(
    const std::vector<vocabulary_word>& vocab) {
  std::map<std::string, std::vector<vocabulary_word>> by_stem;
  for (const auto& w : vocab)
    if (w.term.size() >= 4 && all_ascii_lower(w.term) && w.pages >= 2)
      by_stem[text::english_stem(w.term)].push_back(w);
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& [stem, forms] : by_stem) {
    for (const auto& form : forms) {
      for (const auto& other : forms) {
        // A form on 3 pages needs another on at least 15; with 14 it gives no pair. The first form
        // that is common enough is taken, not the most common, so each word is asked at most once.
        if (other.term != form.term && other.pages >= 5 * form.pages) {
          all.emplace_back(form.term, other.term);
          break;
        }
      }
    }
  }
  return all;
}

std::vector<break_place> line_break_places(
    db::connection& conn, const std::map<std::string, std::int64_t>& pages_of_term) {
  const std::set<std::string> conjunctions = {"and", "or", "nor", "to", "und", "oder",
                                              "bis", "et", "ou",  "en", "ni"};
  std::vector<break_place> all;
  auto st = conn.prepare(
      "SELECT f.path, p.page_num, p.content FROM pages p JOIN files f ON f.id = p.file_id");
  while (st.step()) {
    const std::string text = st.column_text(2);
    const auto found = words::words_of(text);
    std::set<std::string> on_page;
    for (const auto& w : found) on_page.insert(w.folded);
    for (std::size_t i = 0; i + 1 < found.size(); ++i) {
      const auto& a = found[i];
      const auto& b = found[i + 1];
      // begin and end are byte offsets into text. Only a hyphen and one space may stand between
      // the words: "em- ployer" passes, "em-ployer" and "em - ployer" do not.
      if (text.compare(a.end, b.begin - a.end, "- ") != 0) continue;
      if (!is_ascii_lower(text[b.begin]) && static_cast<unsigned char>(text[b.begin]) < 0x80)
        continue;
      if (is_ascii_upper(text[b.begin])) continue;
      // In "pre- and postwar" the hyphen stands for a left-out part, not a line break. The length
      // is in bytes, so a single ASCII letter is dropped.
      if (conjunctions.count(b.folded) || b.folded.size() < 2) continue;
      const std::string whole = a.folded + b.folded;
      const auto it = pages_of_term.find(whole);
      // Two pages with the whole word show that the joined parts are a real word. A page that also
      // holds it whole would be found without any joining and so prove nothing.
      if (it == pages_of_term.end() || it->second < 2 || on_page.count(whole)) continue;
      all.push_back({st.column_text(0), st.column_int64(1), whole});
      break;  // one a page
    }
  }
  return all;
}

std::string misspelt(const std::string& word, bool hebrew, const std::set<std::string>& terms,
                     std::mt19937& rng) {
  std::u32string letters = text::decode_utf8_lenient(word);
  std::u32string alphabet;
  if (hebrew) {
    for (char32_t c = 0x05D0; c <= 0x05EA; ++c) alphabet += c;
  } else {
    alphabet = U"abcdefghijklmnopqrstuvwxyz";
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::u32string edited = letters;
    // The word must not be empty, or this divides by zero. Plain remainders of mt19937, whose
    // sequence the standard fixes, give the same edits for the same generator state.
    const std::size_t at = rng() % letters.size();
    switch (rng() % 4) {
      case 0:
        edited.erase(at, 1);
        break;
      case 1:
        // The new letter goes before position `at`, so one is never added at the word's end.
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at),
                      alphabet[rng() % alphabet.size()]);
        break;
      case 2:
        edited[at] = alphabet[rng() % alphabet.size()];
        break;
      default:
        if (at + 1 < edited.size()) std::swap(edited[at], edited[at + 1]);
    }
    const std::string result = text::encode_utf8(edited);
    // An edit may change nothing, such as a swap of equal letters or one drawn at the last letter;
    // it then uses up one of the 20 attempts.
    if (result != word && !terms.count(result)) return result;
  }
  return {};
}

}  // namespace velmora::bench

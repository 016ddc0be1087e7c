#include "common/word_forms.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "text/english_stemmer.hpp"
#include "common/text.hpp"

namespace velmora::words {

namespace {

// ---------------------------------------------------------------------------------------------
// SQLite's unicode61 tokenizer does the cutting and the folding of letter case and diacritics.
// It is reached through the FTS5 interface of an in-memory database that lives as long as the
// process, so that words can also be cut outside any library connection.

// remove_diacritics 2 as for the Latin scripts; combining marks (category M) join their word
// instead of cutting it, so that the marks dropped below can be dropped.
const char* const unicode61_options[] = {"remove_diacritics", "2", "categories", "L* N* Co M*"};

struct unicode61_source {
  fts5_tokenizer calls{};
  void* user_data = nullptr;
};

const unicode61_source& unicode61() {
  static const unicode61_source source = [] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("cannot open an in-memory database");
    }
    unicode61_source found;
    fts5_api* api = fts5_of(db);
    if (api->xFindTokenizer(api, "unicode61", &found.user_data, &found.calls) != SQLITE_OK)
      throw std::runtime_error("SQLite has no unicode61 tokenizer");
    // The database stays open: the tokenizer's calls belong to it.
    return found;
  }();
  return source;
}

// One unicode61 tokenizer with Velmora's options, deleted with its holder.
class unicode61_tokenizer {
 public:
  unicode61_tokenizer() : source_(unicode61()) {
    if (source_.calls.xCreate(source_.user_data, const_cast<const char**>(unicode61_options), 4,
                              &tokenizer_) != SQLITE_OK)
      throw std::runtime_error("cannot create the unicode61 tokenizer");
  }
  ~unicode61_tokenizer() { source_.calls.xDelete(tokenizer_); }
  unicode61_tokenizer(const unicode61_tokenizer&) = delete;
  unicode61_tokenizer& operator=(const unicode61_tokenizer&) = delete;

  using callback = int (*)(void*, int, const char*, int, int, int);
  int tokenize(void* context, int flags, std::string_view text, callback each) const {
    return source_.calls.xTokenize(tokenizer_, context, flags, text.data(),
                                   static_cast<int>(text.size()), each);
  }

 private:
  const unicode61_source& source_;
  Fts5Tokenizer* tokenizer_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Folding of what unicode61 leaves.

// Hebrew points and cantillation marks, the Arabic vowel marks and the tatweel: dropped from
// their word. The Hebrew punctuation among them (maqaf, paseq, sof pasuq, nun hafukha) is no
// mark and already separates words.
bool is_dropped_mark(char32_t c) {
  if (c >= 0x0591 && c <= 0x05C7) return c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6;
  if (c >= 0x0610 && c <= 0x061A) return true;
  if (c >= 0x064B && c <= 0x065F) return true;
  if (c == 0x0640 || c == 0x0670) return true;
  if (c >= 0x06D6 && c <= 0x06ED)
    return c != 0x06DD && c != 0x06DE && c != 0x06E5 && c != 0x06E6 && c != 0x06E9;
  return c == 0xFB1E;
}

// Hebrew presentation forms (U+FB1D to U+FB4F): the letters they are made of, without their
// points; 0 for the code points that are no letter.
constexpr char32_t presentation_letters[][2] = {
    {0x05D9, 0}, {0, 0},      {0x05D9, 0x05D9}, {0x05E2, 0}, {0x05D0, 0}, {0x05D3, 0},
    {0x05D4, 0}, {0x05DB, 0}, {0x05DC, 0},      {0x05DD, 0}, {0x05E8, 0}, {0x05EA, 0},
    {0, 0},      {0x05E9, 0}, {0x05E9, 0},      {0x05E9, 0}, {0x05E9, 0}, {0x05D0, 0},
    {0x05D0, 0}, {0x05D0, 0}, {0x05D1, 0},      {0x05D2, 0}, {0x05D3, 0}, {0x05D4, 0},
    {0x05D5, 0}, {0x05D6, 0}, {0, 0},           {0x05D8, 0}, {0x05D9, 0}, {0x05DA, 0},
    {0x05DB, 0}, {0x05DC, 0}, {0, 0},           {0x05DE, 0}, {0, 0},      {0x05E0, 0},
    {0x05E1, 0}, {0, 0},      {0x05E3, 0},      {0x05E4, 0}, {0, 0},      {0x05E6, 0},
    {0x05E7, 0}, {0x05E8, 0}, {0x05E9, 0},      {0x05EA, 0}, {0x05D5, 0}, {0x05D1, 0},
    {0x05DB, 0}, {0x05E4, 0}, {0x05D0, 0x05DC},
};
static_assert(std::size(presentation_letters) == 0xFB4F - 0xFB1D + 1);

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// unicode61's token without the dropped marks, presentation forms spelt out.
std::string fold_token(std::string_view token) {
  if (is_ascii(token)) return std::string(token);
  std::string folded;
  folded.reserve(token.size());
  for (char32_t c : decode_utf8_lenient(token)) {
    if (is_dropped_mark(c)) continue;
    if (c >= 0xFB1D && c <= 0xFB4F) {
      for (char32_t letter : presentation_letters[c - 0xFB1D])
        if (letter != 0) append_utf8(folded, letter);
      continue;
    }
    append_utf8(folded, c);
  }
  return folded;
}

// ---------------------------------------------------------------------------------------------
// The forms a word stands for.

constexpr char32_t hebrew_vav = 0x05D5;
constexpr char32_t hebrew_he = 0x05D4;

bool is_prefix_letter(char32_t c) {
  switch (c) {
    case 0x05D5:  // ו
    case 0x05D4:  // ה
    case 0x05D1:  // ב
    case 0x05DB:  // כ
    case 0x05DC:  // ל
    case 0x05DE:  // מ
    case 0x05E9:  // ש
      return true;
    default:
      return false;
  }
}

// Prefix letters stripped from the front, one by one: at most three, at least two letters left;
// "and" (ו) only comes first, and the article (ה) stands right before its word.
constexpr std::size_t max_prefix_letters = 3;
constexpr std::size_t min_letters_left = 2;

void add_hebrew_forms(std::string_view folded, std::vector<std::string>& forms) {
  const std::u32string letters = decode_utf8_lenient(folded);
  for (std::size_t i = 0; i < max_prefix_letters && i < letters.size(); ++i) {
    const char32_t c = letters[i];
    if (!is_prefix_letter(c) || (c == hebrew_vav && i > 0)) break;
    if (letters.size() - (i + 1) < min_letters_left) break;
    forms.push_back(encode_utf8(std::u32string_view(letters).substr(i + 1)));
    if (c == hebrew_he) break;
  }
}

bool is_english_word(std::string_view folded) {
  for (char c : folded)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool starts_with_hebrew_letter(std::string_view folded) {
  if (folded.size() < 2) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(folded[i]); };
  // U+05D0 to U+05EA are D7 90 to D7 AA in UTF-8.
  return byte(0) == 0xD7 && byte(1) >= 0x90 && byte(1) <= 0xAA;
}

// ---------------------------------------------------------------------------------------------
// The FTS5 tokenizer.

enum class emit { as_written, all_forms_of_page_word, key, key_as_written, key_forms };

struct tokenize_call {
  void* context;
  int (*token)(void*, int, const char*, int, int, int);
  emit mode;
};

int send(const tokenize_call& call, int flags, std::string_view term, int begin, int end) {
  return call.token(call.context, flags, term.data(), static_cast<int>(term.size()), begin, end);
}

int send_base(const tokenize_call& call, std::string_view form, int begin, int end) {
  std::string term;
  term.reserve(form.size() + 1);
  term += base_mark;
  term += form;
  return send(call, FTS5_TOKEN_COLOCATED, term, begin, end);
}

int on_unicode61_token(void* context, int, const char* token, int size, int begin, int end) {
  const auto& call = *static_cast<const tokenize_call*>(context);
  try {
    const std::string folded = fold_token(std::string_view(token, static_cast<std::size_t>(size)));
    if (folded.empty()) return SQLITE_OK;
    switch (call.mode) {
      case emit::as_written:
        return send(call, 0, folded, begin, end);
      case emit::key: {
        const std::string key = search_key(folded);
        const int rc = send(call, 0, key, begin, end);
        return rc != SQLITE_OK ? rc : send_base(call, key, begin, end);
      }
      case emit::key_as_written:
        return send(call, 0, search_key(folded), begin, end);
      case emit::key_forms: {
        std::string term(1, base_mark);
        term += search_key(folded);
        return send(call, 0, term, begin, end);
      }
      case emit::all_forms_of_page_word: {
        int rc = send(call, 0, folded, begin, end);
        for (const std::string& form : base_forms(folded)) {
          if (rc != SQLITE_OK) break;
          rc = send_base(call, form, begin, end);
        }
        return rc;
      }
    }
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  try {
    *out = reinterpret_cast<Fts5Tokenizer*>(new unicode61_tokenizer());
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

void delete_tokenizer(Fts5Tokenizer* tokenizer) {
  delete reinterpret_cast<unicode61_tokenizer*>(tokenizer);
}

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  const std::string_view input(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  tokenize_call call{context, token, emit::all_forms_of_page_word};
  if (flags & FTS5_TOKENIZE_QUERY) {
    const char mark = input.empty() ? '\0' : input.front();
    call.mode = mark == word_search_mark      ? emit::key
                : mark == key_as_written_mark ? emit::key_as_written
                : mark == key_forms_mark      ? emit::key_forms
                                              : emit::as_written;
  }
  return reinterpret_cast<const unicode61_tokenizer*>(tokenizer)->tokenize(&call, flags, input,
                                                                           on_unicode61_token);
}

struct word_collector {
  const std::function<void(word&&)>* each;
  std::exception_ptr failure;
};

// Nothing may be thrown through SQLite's C frames: a failure is kept and thrown again after.
int on_collected_token(void* context, int, const char* token, int size, int begin, int end) {
  auto& collector = *static_cast<word_collector*>(context);
  try {
    std::string folded = fold_token(std::string_view(token, static_cast<std::size_t>(size)));
    if (folded.empty()) return SQLITE_OK;
    (*collector.each)(
        word{std::move(folded), static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    return SQLITE_OK;
  } catch (...) {
    collector.failure = std::current_exception();
    return SQLITE_ERROR;
  }
}

}  // namespace

void for_each_word(std::string_view text, const std::function<void(word&&)>& each) {
  const unicode61_tokenizer tokenizer;
  word_collector collector{&each, nullptr};
  tokenizer.tokenize(&collector, FTS5_TOKENIZE_DOCUMENT, text, on_collected_token);
  if (collector.failure) std::rethrow_exception(collector.failure);
}

std::vector<word> words_of(std::string_view text) {
  std::vector<word> found;
  for_each_word(text, [&](word&& w) { found.push_back(std::move(w)); });
  return found;
}

std::vector<std::string> base_forms(std::string_view folded) {
  std::vector<std::string> forms;
  if (starts_with_hebrew_letter(folded)) {
    add_hebrew_forms(folded, forms);
  } else if (is_english_word(folded)) {
    std::string stem = text::english_stem(folded);
    if (stem != folded) forms.push_back(std::move(stem));
  }
  return forms;
}

std::string search_key(std::string_view folded) {
  if (is_english_word(folded)) return text::english_stem(folded);
  return std::string(folded);
}

bool finds(std::string_view key, std::string_view folded) {
  if (folded == key) return true;
  for (const std::string& form : base_forms(folded))
    if (form == key) return true;
  return false;
}

std::vector<std::pair<std::size_t, std::size_t>> find_terms(std::string_view text,
                                                            const std::vector<search_term>& terms) {
  const std::vector<word> page = words_of(text);
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const search_term& term : terms) {
    const std::size_t length = term.words.size();
    if (length == 0 || length > page.size()) continue;
    for (std::size_t first = 0; first + length <= page.size(); ++first) {
      bool found = true;
      for (std::size_t i = 0; i < length && found; ++i) {
        const std::string& folded = page[first + i].folded;
        found = term.as_written ? folded == term.words[i] : finds(term.words[i], folded);
      }
      if (found) places.emplace_back(page[first].begin, page[first + length - 1].end);
    }
  }
  std::sort(places.begin(), places.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& place : places) {
    if (!merged.empty() && place.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, place.second);
    else merged.push_back(place);
  }
  return merged;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &query, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(query, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(query);
  }
  sqlite3_finalize(query);
  if (api == nullptr) throw std::runtime_error("SQLite has no FTS5");
  return api;
}

void register_word_forms(sqlite3* db) {
  unicode61();  // fails here, not inside SQLite, when there is no FTS5
  fts5_api* api = fts5_of(db);
  static fts5_tokenizer calls{create_tokenizer, delete_tokenizer, tokenize};
  // No user data and no destructor: registering again on the same connection replaces nothing
  // that a table of it still uses.
  if (api->xCreateTokenizer(api, "word_forms", nullptr, &calls, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot register the word_forms tokenizer");
}

}  // namespace velmora::words

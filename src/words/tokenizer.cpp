#include "words/tokenizer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <stdexcept>

#include "text/base_forms.hpp"
#include "text/case_folding.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"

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
// Words broken at a line's end.

// The bytes of the hyphen that starts at `at` (U+002D, U+00AD or U+2010), 0 when none does.
std::size_t line_hyphen_length(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(std::min(at, text.size()));
  if (rest.starts_with('-')) return 1;
  if (rest.starts_with("\xC2\xAD")) return 2;
  if (rest.starts_with("\xE2\x80\x90")) return 3;
  return 0;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Words that follow a hyphen that only stands for a word's second half: "pre- and post-war",
// "Ein- und Ausgang", "pré- et post-".
constexpr std::string_view conjunctions[] = {"and", "or", "nor", "to",  "und", "oder", "bis", "et",
                                             "ou",  "en", "ni",  "och", "og",  "oraz", "ali", "ob"};

// ---------------------------------------------------------------------------------------------
// The FTS5 tokenizer.

enum class emit { as_written, all_forms_of_page_word, key, key_as_written, key_forms };

struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// The index terms of the other forms of the words a tokenizer has met (forms_mark and the form):
// words come again and again, and working their forms out (an English stem above all) costs
// more than looking them up. Held by one tokenizer, which one connection uses on one thread.
class forms_cache {
 public:
  const std::vector<std::string>& terms_of(std::string_view folded) {
    if (const auto it = terms_.find(folded); it != terms_.end()) return it->second;
    if (terms_.size() >= max_words) terms_.clear();
    std::vector<std::string> terms;
    for (std::string& form : text::base_forms(folded))
      terms.push_back(forms_mark + std::move(form));
    return terms_.emplace(std::string(folded), std::move(terms)).first->second;
  }

 private:
  // Some megabytes at most; a page's words are mostly among a library's most common ones.
  static constexpr std::size_t max_words = 1 << 16;
  std::unordered_map<std::string, std::vector<std::string>, text_hash, std::equal_to<>> terms_;
};

// The tokenizer "word_forms" as FTS5 holds it.
struct word_forms_tokenizer {
  unicode61_tokenizer words;
  forms_cache forms;
  bool join_line_breaks = false;
};

struct tokenize_call {
  void* context = nullptr;
  int (*token)(void*, int, const char*, int, int, int) = nullptr;
  emit mode = emit::as_written;
  forms_cache* forms = nullptr;
  bool join_line_breaks = false;
  std::string_view input;
  // The last word of a page, when a hyphen follows it: perhaps the first part of a word broken
  // at a line's end.
  bool broken = false;
  std::string broken_word;
  int broken_begin = 0;
  int broken_end = 0;
};

int send(const tokenize_call& call, int flags, std::string_view term, int begin, int end) {
  return call.token(call.context, flags, term.data(), static_cast<int>(term.size()), begin, end);
}

// A word of a page and its other forms, the word itself with `flags`.
int send_page_word(const tokenize_call& call, int flags, std::string_view folded, int begin,
                   int end) {
  int rc = send(call, flags, folded, begin, end);
  for (const std::string& term : call.forms->terms_of(folded)) {
    if (rc != SQLITE_OK) break;
    rc = send(call, FTS5_TOKEN_COLOCATED, term, begin, end);
  }
  return rc;
}

int send_base(const tokenize_call& call, std::string_view form, int begin, int end) {
  std::string term;
  term.reserve(form.size() + 1);
  term += forms_mark;
  term += form;
  return send(call, FTS5_TOKEN_COLOCATED, term, begin, end);
}

int on_unicode61_token(void* context, int, const char* token, int size, int begin, int end) {
  auto& call = *static_cast<tokenize_call*>(context);
  try {
    const std::string_view raw(token, static_cast<std::size_t>(size));
    // Most words are plain ASCII, which has nothing to drop.
    const bool ascii = text::is_ascii(raw);
    const std::string non_ascii = ascii ? std::string() : text::fold_marks(raw);
    const std::string_view folded = ascii ? raw : std::string_view(non_ascii);
    if (folded.empty()) return SQLITE_OK;
    switch (call.mode) {
      case emit::as_written:
        return send(call, 0, folded, begin, end);
      case emit::key: {
        const std::string key = text::search_key(folded);
        const int rc = send(call, 0, key, begin, end);
        return rc != SQLITE_OK ? rc : send_base(call, key, begin, end);
      }
      case emit::key_as_written:
        return send(call, 0, text::search_key(folded), begin, end);
      case emit::key_forms: {
        std::string term(1, forms_mark);
        term += text::search_key(folded);
        return send(call, 0, term, begin, end);
      }
      case emit::all_forms_of_page_word: {
        if (!call.join_line_breaks) return send_page_word(call, 0, folded, begin, end);
        int rc = SQLITE_OK;
        if (call.broken) {
          call.broken = false;
          // The whole word stands where its first part stands, which was sent last.
          if (joined_at_line_break(call.input, static_cast<std::size_t>(call.broken_end),
                                   static_cast<std::size_t>(begin), folded)) {
            call.broken_word += folded;
            rc = send_page_word(call, FTS5_TOKEN_COLOCATED, call.broken_word, call.broken_begin,
                                end);
          }
        }
        if (rc == SQLITE_OK) rc = send_page_word(call, 0, folded, begin, end);
        if (rc == SQLITE_OK && line_hyphen_length(call.input, static_cast<std::size_t>(end)) > 0) {
          call.broken = true;
          call.broken_word.assign(folded);
          call.broken_begin = begin;
          call.broken_end = end;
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

int create_tokenizer(void*, const char** arguments, int count, Fts5Tokenizer** out) {
  try {
    auto tokenizer = std::make_unique<word_forms_tokenizer>();
    for (int i = 0; i < count; ++i) {
      if (std::string_view(arguments[i]) != line_breaks_option) return SQLITE_ERROR;
      tokenizer->join_line_breaks = true;
    }
    *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

void delete_tokenizer(Fts5Tokenizer* tokenizer) {
  delete reinterpret_cast<word_forms_tokenizer*>(tokenizer);
}

int tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  const std::string_view input(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  auto& instance = *reinterpret_cast<word_forms_tokenizer*>(tokenizer);
  tokenize_call call;
  call.context = context;
  call.token = token;
  call.mode = emit::all_forms_of_page_word;
  call.forms = &instance.forms;
  call.join_line_breaks = instance.join_line_breaks;
  call.input = input;
  if (flags & FTS5_TOKENIZE_QUERY) {
    const char mark = input.empty() ? '\0' : input.front();
    call.mode = mark == forms_mark            ? emit::key
                : mark == key_as_written_mark ? emit::key_as_written
                : mark == key_forms_mark      ? emit::key_forms
                                              : emit::as_written;
  }
  return instance.words.tokenize(&call, flags, input, on_unicode61_token);
}

struct word_collector {
  const std::function<void(word&&)>* each;
  std::exception_ptr failure;
};

// Nothing may be thrown through SQLite's C frames: a failure is kept and thrown again after.
int on_collected_token(void* context, int, const char* token, int size, int begin, int end) {
  auto& collector = *static_cast<word_collector*>(context);
  try {
    std::string folded = text::fold_marks(std::string_view(token, static_cast<std::size_t>(size)));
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

bool joined_at_line_break(std::string_view text, std::size_t first_end, std::size_t second_begin,
                          std::string_view second_folded) {
  if (first_end == 0 || second_begin > text.size() || first_end >= second_begin) return false;
  const std::size_t hyphen = line_hyphen_length(text, first_end);
  if (hyphen == 0) return false;
  std::size_t at = first_end + hyphen;
  if (at >= second_begin) return false;
  while (at < second_begin) {
    const text::utf8_sequence next = text::decode_utf8_at(text, at);
    if (next.length == 0 || !text::is_whitespace(next.code_point)) return false;
    at += next.length;
  }
  std::size_t last = first_end - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  if (is_ascii_digit(text::decode_utf8_at(text, last).code_point)) return false;
  const text::utf8_sequence first_letter = text::decode_utf8_at(text, second_begin);
  if (first_letter.length == 0 || is_ascii_digit(first_letter.code_point) ||
      text::fold_case(first_letter.code_point) != first_letter.code_point)
    return false;
  if (text::code_point_count(second_folded) < 2) return false;
  return std::find(std::begin(conjunctions), std::end(conjunctions), second_folded) ==
         std::end(conjunctions);
}

std::vector<word> words_of(std::string_view text) {
  std::vector<word> found;
  for_each_word(text, [&](word&& w) { found.push_back(std::move(w)); });
  return found;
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

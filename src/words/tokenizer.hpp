#pragma once
// Words as the word-forms search sees them, and the SQLite FTS5 tokenizer "word_forms" that
// indexes and searches them.
//
// A text is cut into words as FTS5's unicode61 tokenizer with remove_diacritics 2 cuts it
// (letter case and Latin diacritics folded), except that combining marks belong to their word:
// Hebrew points and cantillation marks are then dropped (text/base_forms.hpp), so that a pointed
// word reads as its unpointed form.
//
// Each word of a page is indexed as written (its folded form) and, at the same position, under
// the other forms it stands for (text::base_forms), each after `forms_mark`. A searched word
// finds a page word that is the same word or stands for it: "בית" finds "בית", "הבית" and
// "ובבית", "indexing" finds "index" and "indexes". An exact phrase finds its words only as
// written.
//
// A word that a justified line broke at its end comes out of a PDF as two words, "em- ployer".
// With the option `line_breaks_option` (tokenize='word_forms line_breaks') the whole word is
// indexed too, at the place of its first part (joined_at_line_break); both parts keep their
// places, so that nothing else of the text moves. A table made without it stays as it was made:
// its rows must leave it with the words they were indexed with.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct fts5_api;

namespace velmora::words {

// The marks are control characters, which no word holds: they separate words, so that no text
// can be taken for a mark.
//
// The mark of a word's forms. An index term that starts with it is one of the forms a page word
// stands for (text::base_forms), so that every library's index holds it: its value never
// changes. An FTS5 string that starts with it searches each of its words in all its forms: by
// its search key as written, and by the key after this mark, which the page words that stand
// for it were indexed with.
constexpr char forms_mark = '\x01';
// Start the text of an FTS5 string that searches each of its words by its search key only as
// written, or only in the forms that stand for it (the key after `forms_mark`). Without a mark,
// a string searches its words as written. A search for a word that comes only one of the two
// ways costs a third of one that looks both ways, where the index holds both.
constexpr char key_as_written_mark = '\x02';
constexpr char key_forms_mark = '\x03';
// The tokenizer's one option.
constexpr std::string_view line_breaks_option = "line_breaks";

// A word of a text: its folded form and its place, in bytes of the UTF-8 text.
struct word {
  std::string folded;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The words of a UTF-8 text in order. Invalid UTF-8 separates words.
std::vector<word> words_of(std::string_view text);
void for_each_word(std::string_view text, const std::function<void(word&&)>& each);

// Whether the word that ends at byte `first_end` of `text` and the one that begins at
// `second_begin` (folded: `second_folded`) are one word broken at a line's end: between them
// stand one hyphen (U+002D, the soft hyphen U+00AD or U+2010) right after the first and
// whitespace; the first ends in a letter; the second begins with a letter that is not a capital,
// has two letters or more and is no conjunction, so that "pre- and post-war" and "Jean- Paul"
// stay apart.
bool joined_at_line_break(std::string_view text, std::size_t first_end, std::size_t second_begin,
                          std::string_view second_folded);

// Registers the tokenizer "word_forms" on a connection. Every connection that reads or writes a
// table made with it must register it first, before its first statement on that table.
// Throws std::runtime_error when SQLite has no FTS5.
void register_word_forms(sqlite3* db);

// The FTS5 interface of a connection, for registering tokenizers and functions.
// Throws std::runtime_error when SQLite has no FTS5.
fts5_api* fts5_of(sqlite3* db);

}  // namespace velmora::words

/*
 * Turns a page's recognised words into stored bytes and back, and into the text forms that
 * indexing and searching use. encode and decode are mirror images: both walk the same fixed header
 * and text per word, so a change to one needs the same change in the other. For a search,
 * as_ordered_text flattens the words into code points that each point back to their word, and
 * text::find_phrase or text::find_spans works on that result. Nothing is kept between calls.
 */
#include "recognised/recognised_words.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "text/phrase_match.hpp"
#include "text/utf8.hpp"

namespace velmora::recognised {

namespace {

// The stored form: a version byte, then per word its box (four 32-bit floats), its line and the
// length of its text (two 32-bit unsigned integers), then the text's bytes; little-endian.
constexpr unsigned char form_version = 1;
constexpr std::size_t word_header = 4 * sizeof(float) + 2 * sizeof(std::uint32_t);

template <typename value>
void put(std::string& out, value v) {
  // Shifting the copied bits out low byte first gives the same bytes on every host: the integer 1
  // becomes 01 00 00 00.
  static_assert(sizeof(value) == 4);
  unsigned char bytes[4];
  std::uint32_t raw;
  std::memcpy(&raw, &v, 4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(raw >> (8 * i));
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// A box read back from a damaged value must still be a box: non-numbers become 0.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

template <typename value>
value take(std::string_view stored, std::size_t at) {
  // The caller must have checked that four bytes remain at `at`. The cast to unsigned char stops a
  // byte such as 0x80 from being sign-extended over the higher bits.
  std::uint32_t raw = 0;
  for (int i = 0; i < 4; ++i)
    raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(stored[at + i])) << (8 * i);
  value v;
  std::memcpy(&v, &raw, 4);
  return v;
}

text::quad quad_of(const pdf::rect& r) {
  return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}};
}

}  // namespace

std::string encode(const std::vector<word>& words) {
  // An empty list still yields the version byte, which decode reads back as no words; a value of
  // no bytes at all is refused there.
  std::string out(1, static_cast<char>(form_version));
  for (const word& w : words) {
    put(out, w.box.x0);
    put(out, w.box.y0);
    put(out, w.box.x1);
    put(out, w.box.y1);
    put(out, static_cast<std::uint32_t>(w.line));
    put(out, static_cast<std::uint32_t>(w.text.size()));
    out += w.text;
  }
  return out;
}

std::vector<word> decode(std::string_view stored) {
  if (stored.empty() || static_cast<unsigned char>(stored[0]) != form_version)
    throw std::runtime_error("not a stored word list");
  std::vector<word> words;
  std::size_t at = 1;
  while (at < stored.size()) {
    // The loop condition keeps `at` below the size, so the subtraction cannot wrap. A header takes
    // 24 bytes.
    if (stored.size() - at < word_header) throw std::runtime_error("stored word list cut short");
    word w;
    w.box = {finite(take<float>(stored, at)), finite(take<float>(stored, at + 4)),
             finite(take<float>(stored, at + 8)), finite(take<float>(stored, at + 12))};
    // Clearing the top bit keeps the line from being negative: 0xFFFFFFFF is read as 0x7FFFFFFF.
    w.line = static_cast<std::int32_t>(take<std::uint32_t>(stored, at + 16) & 0x7FFFFFFF);
    const auto length = take<std::uint32_t>(stored, at + 20);
    at += word_header;
    // Compared with what remains rather than as `at + length`, so a huge length cannot overflow
    // past the check.
    if (length > stored.size() - at) throw std::runtime_error("stored word list cut short");
    w.text.assign(stored.substr(at, length));
    at += length;
    words.push_back(std::move(w));
  }
  return words;
}

std::string page_text(const std::vector<word>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += words[i].line != words[i - 1].line ? '\n' : ' ';
    text += words[i].text;
  }
  if (!words.empty()) text += '\n';
  return text;
}

text::ordered_text as_ordered_text(const std::vector<word>& words) {
  text::ordered_text ordered;
  ordered.boxes.reserve(words.size());
  ordered.line_of.assign(words.size(), 0);
  ordered.place_of.assign(words.size(), 0);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      // Separators belong to no word, hence -1; `text` and `glyph_of` must grow together, one
      // entry per character.
      ordered.text.push_back(words[i].line != words[i - 1].line ? U'\n' : U' ');
      ordered.glyph_of.push_back(-1);
    }
    for (char32_t c : text::decode_utf8_lenient(words[i].text)) {
      ordered.text.push_back(c);
      ordered.glyph_of.push_back(static_cast<std::int32_t>(i));
    }
    // Added even for a word with empty text, so that a box's index stays its word's index.
    ordered.boxes.push_back(quad_of(words[i].box));
    ordered.line_of[i] = words[i].line;
  }
  // Places from the left within each line: a right-to-left line's words come in reading order,
  // from the right.
  std::vector<std::size_t> order(words.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Words with the same left edge keep their reading order. The comparison needs x0 to be a
  // number, which decode ensures through `finite`.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (words[a].line != words[b].line) return words[a].line < words[b].line;
    return words[a].box.x0 < words[b].box.x0;
  });
  // Three words of one line read at x0 300, 200 and 100 get the places 2, 1 and 0.
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool same_line = k > 0 && words[order[k]].line == words[order[k - 1]].line;
    ordered.place_of[order[k]] = same_line ? ordered.place_of[order[k - 1]] + 1 : 0;
  }
  return ordered;
}

std::vector<std::vector<text::quad>> find_phrase(const std::vector<word>& words,
                                                 std::string_view needle) {
  return text::find_phrase(as_ordered_text(words), needle);
}

std::vector<std::vector<text::quad>> find_spans(const std::vector<word>& words,
                                                const text::span_finder& find) {
  return text::find_spans(as_ordered_text(words), find);
}

}  // namespace velmora::recognised

/*
 * Strips an English word down to its stem in a fixed series of suffix steps. Short words, words
 * outside a to z and listed exceptions are answered at once; the rest go to an object that edits
 * its own copy. Consonant y is marked first, because the two regions are measured by vowels, and
 * later steps compare suffix positions with those regions. Each step works on what the earlier
 * ones left, so the order matters: step 2 expects the final i that step 1c makes of y.
 */
#include "text/english_stemmer.hpp"

#include <array>
#include <utility>

namespace velmora::text {

namespace {

// 'Y' stands for a y that acts as a consonant (at the start, or after a vowel): not a vowel.
bool is_vowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

bool ends_with(std::string_view word, std::string_view suffix) {
  return word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
}

// The region after the first non-vowel that follows a vowel, at or after `from`.
std::size_t region_after(std::string_view word, std::size_t from) {
  // In "beautiful" from 0, the t at index 4 is the first non-vowel after a vowel, so the region
  // starts at 5 ("iful"); from 5 it starts at 7 ("ul"). Without such a pair the region is empty
  // and starts at the word's end.
  for (std::size_t i = from + 1; i < word.size(); ++i)
    if (!is_vowel(word[i]) && is_vowel(word[i - 1])) return i + 1;
  return word.size();
}

// A short syllable at the end: a non-vowel, a vowel and a non-vowel other than w, x and Y; or,
// for a word of two letters, a vowel and a non-vowel.
bool ends_in_short_syllable(std::string_view word) {
  const std::size_t n = word.size();
  if (n == 2) return is_vowel(word[0]) && !is_vowel(word[1]);
  if (n < 3) return false;
  const char last = word[n - 1];
  return !is_vowel(word[n - 3]) && is_vowel(word[n - 2]) && !is_vowel(last) && last != 'w' &&
         last != 'x' && last != 'Y';
}

bool is_double(std::string_view word) {
  if (word.size() < 2) return false;
  const char last = word.back();
  if (word[word.size() - 2] != last) return false;
  for (char c : {'b', 'd', 'f', 'g', 'm', 'n', 'p', 'r', 't'})
    if (c == last) return true;
  return false;
}

bool holds_vowel(std::string_view part) {
  for (char c : part)
    if (is_vowel(c)) return true;
  return false;
}

struct rule {
  std::string_view suffix;
  std::string_view replacement;
};

// The longest suffix of `word` among the rules' suffixes, or nullptr.
const rule* longest_suffix(std::string_view word, const rule* first, const rule* last) {
  // The order of the rules does not matter, since a longer match replaces a shorter one. Callers
  // test the region for this one suffix and try no shorter one: "element" matches "ement", which
  // starts before r2_, so it keeps its "ent" too.
  const rule* found = nullptr;
  for (const rule* r = first; r != last; ++r)
    if (ends_with(word, r->suffix) && (!found || r->suffix.size() > found->suffix.size()))
      found = r;
  return found;
}

class stemmer {
 public:
  explicit stemmer(std::string_view word) : w_(word) {}

  std::string run() {
    mark_consonant_y();
    mark_regions();
    step_1a();
    // Compared after step 1a so that plurals stop here as well: "innings" has become "inning" by
    // now, and step 1b would cut off its "ing".
    for (std::string_view word :
         {"inning", "outing", "canning", "herring", "earring", "proceed", "exceed", "succeed"})
      if (w_ == word) return finish();
    step_1b();
    step_1c();
    step_2();
    step_3();
    step_4();
    step_5();
    return finish();
  }

 private:
  std::string w_;
  // Offsets where the two regions start, set once and not moved when the word changes. They may
  // therefore lie past the end of a shortened word, which means that the region is empty.
  std::size_t r1_ = 0;
  std::size_t r2_ = 0;

  // The word must end in the suffix already; a longer suffix would wrap the unsigned subtraction.
  std::size_t start_of(std::string_view suffix) const { return w_.size() - suffix.size(); }
  void replace_end(std::string_view suffix, std::string_view replacement) {
    w_.replace(start_of(suffix), suffix.size(), replacement);
  }

  void mark_consonant_y() {
    if (!w_.empty() && w_[0] == 'y') w_[0] = 'Y';
    // Goes left to right and sees the marks just made: in "sayyid" the first y becomes Y, and the
    // second, now after a non-vowel, stays a vowel.
    for (std::size_t i = 1; i < w_.size(); ++i)
      if (w_[i] == 'y' && is_vowel(w_[i - 1])) w_[i] = 'Y';
  }

  void mark_regions() {
    r1_ = w_.size();
    // These beginnings set the first region by hand: "generate" gets 5, where the vowel rule would
    // give 3.
    for (std::string_view prefix : {"gener", "commun", "arsen"}) {
      if (w_.starts_with(prefix)) {
        r1_ = prefix.size();
        break;
      }
    }
    if (r1_ == w_.size()) r1_ = region_after(w_, 0);
    r2_ = region_after(w_, r1_);
  }

  std::string finish() {
    for (char& c : w_)
      if (c == 'Y') c = 'y';
    // Moves the word out, so nothing may use the object after this call.
    return std::move(w_);
  }

  void step_1a() {
    // The order of the tests matters: "sses" also ends in "ss", and "us" and "ss" also end in "s",
    // so the plain s comes last.
    if (ends_with(w_, "sses")) {
      replace_end("sses", "ss");
    } else if (ends_with(w_, "ied") || ends_with(w_, "ies")) {
      // "ties" becomes "tie", "cries" becomes "cri".
      w_.replace(w_.size() - 3, 3, w_.size() > 4 ? "i" : "ie");
    } else if (ends_with(w_, "us") || ends_with(w_, "ss")) {
      // left alone
    } else if (ends_with(w_, "s")) {
      // Only when a vowel stands before the letter that precedes the s: "gaps", not "gas".
      if (w_.size() >= 3 && holds_vowel(std::string_view(w_).substr(0, w_.size() - 2)))
        w_.pop_back();
    }
  }

  void step_1b() {
    static constexpr std::array<std::string_view, 6> suffixes = {"eedly", "ingly", "edly",
                                                                 "eed",   "ing",   "ed"};
    std::string_view found;
    for (std::string_view s : suffixes)
      if (ends_with(w_, s) && s.size() > found.size()) found = s;
    if (found.empty()) return;
    if (found == "eed" || found == "eedly") {
      // "agreed" becomes "agree", but in "feed" the suffix starts before r1_. The return below
      // keeps such a word from losing its "ed" instead.
      if (start_of(found) >= r1_) replace_end(found, "ee");
      return;
    }
    // What is left must hold a vowel: "sing" would leave only "s", so it stays whole.
    if (!holds_vowel(std::string_view(w_).substr(0, start_of(found)))) return;
    w_.erase(start_of(found));
    // Only one repair applies. "hopping" leaves "hopp", which loses a p and gets no e; "hoping"
    // leaves "hop", a short word that gets its e back.
    if (ends_with(w_, "at") || ends_with(w_, "bl") || ends_with(w_, "iz")) {
      w_ += 'e';
    } else if (is_double(w_)) {
      w_.pop_back();
    } else if (r1_ >= w_.size() && ends_in_short_syllable(w_)) {
      w_ += 'e';
    }
  }

  void step_1c() {
    const std::size_t n = w_.size();
    // "cry" becomes "cri", while "say" keeps its y after a vowel and "by" is too short.
    if (n > 2 && (w_[n - 1] == 'y' || w_[n - 1] == 'Y') && !is_vowel(w_[n - 2])) w_[n - 1] = 'i';
  }

  void step_2() {
    static constexpr rule rules[] = {
        {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},   {"abli", "able"},
        {"entli", "ent"},   {"izer", "ize"},    {"ization", "ize"}, {"ational", "ate"},
        {"ation", "ate"},   {"ator", "ate"},    {"alism", "al"},    {"aliti", "al"},
        {"alli", "al"},     {"fulness", "ful"}, {"ousli", "ous"},   {"ousness", "ous"},
        {"iveness", "ive"}, {"iviti", "ive"},   {"biliti", "ble"},  {"bli", "ble"},
        {"ogi", "og"},      {"fulli", "ful"},   {"lessli", "less"}, {"li", ""},
    };
    const rule* r = longest_suffix(w_, std::begin(rules), std::end(rules));
    if (!r || start_of(r->suffix) < r1_) return;
    const std::size_t start = start_of(r->suffix);
    if (r->suffix == "ogi") {
      // "apology" arrives as "apologi" and becomes "apolog", as an l stands before the suffix.
      if (start == 0 || w_[start - 1] != 'l') return;
    } else if (r->suffix == "li") {
      // The letter before "li" must be one of these: "quickli" becomes "quick".
      if (start == 0 || std::string_view("cdeghkmnrt").find(w_[start - 1]) == std::string::npos)
        return;
    }
    replace_end(r->suffix, r->replacement);
  }

  void step_3() {
    static constexpr rule rules[] = {
        {"tional", "tion"}, {"ational", "ate"}, {"alize", "al"}, {"icate", "ic"}, {"iciti", "ic"},
        {"ical", "ic"},     {"ful", ""},        {"ness", ""},    {"ative", ""},
    };
    const rule* r = longest_suffix(w_, std::begin(rules), std::end(rules));
    if (!r || start_of(r->suffix) < r1_) return;
    // This suffix must lie in the second region too, unlike the others of this step.
    if (r->suffix == "ative" && start_of(r->suffix) < r2_) return;
    replace_end(r->suffix, r->replacement);
  }

  void step_4() {
    static constexpr rule rules[] = {
        {"al", ""},   {"ance", ""}, {"ence", ""},  {"er", ""},   {"ic", ""},  {"able", ""},
        {"ible", ""}, {"ant", ""},  {"ement", ""}, {"ment", ""}, {"ent", ""}, {"ism", ""},
        {"ate", ""},  {"iti", ""},  {"ous", ""},   {"ive", ""},  {"ize", ""}, {"ion", ""},
    };
    const rule* r = longest_suffix(w_, std::begin(rules), std::end(rules));
    if (!r || start_of(r->suffix) < r2_) return;
    const std::size_t start = start_of(r->suffix);
    // "adoption" becomes "adopt", since a t stands before "ion"; after other letters the suffix
    // stays.
    if (r->suffix == "ion" && (start == 0 || (w_[start - 1] != 's' && w_[start - 1] != 't')))
      return;
    w_.erase(start);
  }

  void step_5() {
    if (w_.empty()) return;
    const std::size_t start = w_.size() - 1;
    if (w_.back() == 'e') {
      // In the second region a final e goes. In the first alone it stays after a short syllable:
      // "rate" keeps it, "cease" becomes "ceas".
      if (start >= r2_ ||
          (start >= r1_ && !ends_in_short_syllable(std::string_view(w_).substr(0, start))))
        w_.pop_back();
    } else if (w_.back() == 'l') {
      // One l of a final pair goes when the last lies in the second region: "controll" becomes
      // "control".
      if (start >= r2_ && start > 0 && w_[start - 1] == 'l') w_.pop_back();
    }
  }
};

constexpr std::pair<std::string_view, std::string_view> special_words[] = {
    {"skis", "ski"},    {"skies", "sky"},   {"dying", "die"},    {"lying", "lie"},
    {"tying", "tie"},   {"idly", "idl"},    {"gently", "gentl"}, {"ugly", "ugli"},
    {"early", "earli"}, {"only", "onli"},   {"singly", "singl"}, {"sky", "sky"},
    {"news", "news"},   {"howe", "howe"},   {"atlas", "atlas"},  {"cosmos", "cosmos"},
    {"bias", "bias"},   {"andes", "andes"},
};

}  // namespace

std::string english_stem(std::string_view word) {
  if (word.size() <= 2) return std::string(word);
  // With nothing but a to z let through, the stemmer is free to use the capital Y as its mark.
  for (char c : word)
    if (c < 'a' || c > 'z') return std::string(word);
  // Whole words are compared before any step runs; step 1a would otherwise turn "news" into "new".
  for (const auto& [special, stem] : special_words)
    if (word == special) return std::string(stem);
  return stemmer(word).run();
}

}  // namespace velmora::text

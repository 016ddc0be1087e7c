#pragma once
// Text recognition of page images with Tesseract. One `text_recogniser` holds one engine with
// its language data loaded (which takes a while and some tens of megabytes): a thread creates
// its own and uses it for many pages. Engines on different threads are independent.

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"
#include "recognised/recognised_words.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace velmora::ocr {

class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when this build can recognise text at all.
bool recognition_available();

// Where the language data lies: the folder Debian's tesseract-ocr-* packages install into.
std::filesystem::path language_data_folder();

// True when the data of `language` (Tesseract's name: "heb", "eng") is installed.
bool language_installed(const std::string& language);

struct recognition {
  enum class outcome { recognised, stopped, timed_out };
  outcome result = outcome::recognised;
  // In reading order: lines in the order the page reads, the words of a line from its start
  // (the right end of a Hebrew line). Boxes in page coordinates.
  std::vector<recognised::word> words;
};

class text_recogniser {
 public:
  // Loads the data of `languages`, the first preferred. Throws ocr::error when a language is
  // not installed or the engine cannot start.
  explicit text_recogniser(const std::vector<std::string>& languages);
  ~text_recogniser();
  text_recogniser(const text_recogniser&) = delete;
  text_recogniser& operator=(const text_recogniser&) = delete;

  // Recognises the words of a page image. Gives up when `stop` becomes true (outcome stopped)
  // or once the page has taken `max_seconds` of this thread's processor time, or ten times that
  // in all (outcome timed_out); the words found so far are then dropped.
  // Throws ocr::error when the engine fails.
  recognition recognise(const pdf::grey_image& image, const std::atomic<bool>& stop,
                        double max_seconds);

 private:
  tesseract::TessBaseAPI* engine_ = nullptr;
};

}  // namespace velmora::ocr

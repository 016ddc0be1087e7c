#include "ocr/text_recogniser.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <omp.h>
#ifdef _WIN32
#include "os/windows_api.hpp"
#else
#include <time.h>
#endif
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "os/path_text.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"

#ifndef VELMORA_TESSDATA_DIR
#define VELMORA_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace velmora::ocr {

namespace {

#ifdef _WIN32
constexpr const char* no_output = "NUL";
#else
constexpr const char* no_output = "/dev/null";
#endif

// Debian builds Tesseract with OpenMP, which runs parts of each recognition on a team of threads
// of its own. The OCR pass chooses its own number of threads (fewer than the cores, at a lower
// priority); teams on top of that would fill the machine. No OpenMP region may be active, which
// keeps every one on the thread that enters it.
void keep_recognition_on_its_thread() {
  static std::once_flag once;
  std::call_once(once, [] { omp_set_max_active_levels(0); });
}

// Marks that steer the display of mixed-direction text; the stored text is in reading order
// and needs none of them.
bool is_direction_mark(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string clean_word(const char* word) {
  if (word == nullptr) return {};
  std::u32string kept;
  for (char32_t c : text::decode_utf8_lenient(word))
    if (!is_direction_mark(c)) kept.push_back(c);
  return text::trim_whitespace(text::encode_utf8(kept));
}

// Tesseract keeps some of its parameters, the debug file among them, in globals that every
// engine's setup writes: engines are set up one at a time.
std::mutex setup_mutex;

// The processor time this thread has used, in seconds.
double thread_seconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#endif
}

// The engine asks, word by word, whether to give up: on a stop, or once the page has taken its
// time limit in processor time. A recognition thread runs below normal priority, so on a busy
// machine it may wait for a core far longer than it works; only its work counts.
struct give_up_state {
  const std::atomic<bool>* stop;
  double started;
  double max_seconds;
  bool timed_out = false;
};

bool give_up(void* state, int) {
  auto* s = static_cast<give_up_state*>(state);
  if (s->stop->load(std::memory_order_relaxed)) return true;
  if (thread_seconds() - s->started > s->max_seconds) s->timed_out = true;
  return s->timed_out;
}

// Beyond its processor time, a page may wait this many times its limit for the machine before
// it is given up all the same.
constexpr double wall_time_factor = 10;

struct text_deleter {
  void operator()(char* text) const { delete[] text; }
};

}  // namespace

bool recognition_available() { return true; }

std::filesystem::path language_data_folder() { return VELMORA_TESSDATA_DIR; }

bool language_installed(const std::string& language) {
  if (language.empty() || language.find_first_of("/\\.+") != std::string::npos) return false;
  std::error_code ignored;
  return std::filesystem::is_regular_file(language_data_folder() / (language + ".traineddata"),
                                          ignored);
}

text_recogniser::text_recogniser(const std::vector<std::string>& languages) {
  if (languages.empty()) throw error("no language to recognise");
  std::string names;
  for (const auto& language : languages) {
    if (!language_installed(language))
      throw error("no language data for \"" + language + "\" in " +
                  os::utf8_string(language_data_folder()));
    if (!names.empty()) names += '+';
    names += language;
  }
  keep_recognition_on_its_thread();
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  {
    std::lock_guard lock(setup_mutex);
    // Tesseract's own messages go to its debug file; none of them reaches standard output.
    engine->SetVariable("debug_file", no_output);
    const std::string folder = os::utf8_string(language_data_folder());
    if (engine->Init(folder.c_str(), names.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
      throw error("cannot start text recognition for " + names);
    engine->SetPageSegMode(tesseract::PSM_AUTO);
  }
  engine_ = engine.release();
}

text_recogniser::~text_recogniser() {
  if (engine_) engine_->End();
  delete engine_;
}

recognition text_recogniser::recognise(const pdf::grey_image& image, const std::atomic<bool>& stop,
                                       double max_seconds) {
  recognition result;
  if (image.width <= 0 || image.height <= 0) return result;
  engine_->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  engine_->SetSourceResolution(static_cast<int>(std::lround(image.scale * 72.0f)));

  give_up_state state{&stop, thread_seconds(), max_seconds};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = give_up;
  monitor.cancel_this = &state;
  monitor.set_deadline_msecs(
      static_cast<std::int32_t>(std::clamp(max_seconds * wall_time_factor * 1000.0, 1.0, 2e9)));
  const int failed = engine_->Recognize(&monitor);
  if (stop.load(std::memory_order_relaxed)) {
    engine_->Clear();
    result.result = recognition::outcome::stopped;
    return result;
  }
  if (state.timed_out || monitor.deadline_exceeded()) {
    engine_->Clear();
    result.result = recognition::outcome::timed_out;
    return result;
  }
  if (failed != 0) {
    engine_->Clear();
    throw error("text recognition failed");
  }

  std::unique_ptr<tesseract::ResultIterator> it(engine_->GetIterator());
  std::int32_t line = -1;
  const float scale = image.scale;
  if (it) {
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line < 0) ++line;
      std::unique_ptr<char, text_deleter> text(it->GetUTF8Text(tesseract::RIL_WORD));
      std::string cleaned = clean_word(text.get());
      int left = 0, top = 0, right = 0, bottom = 0;
      if (cleaned.empty() || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
        continue;
      const pdf::rect box{static_cast<float>(image.origin_x + left) / scale,
                          static_cast<float>(image.origin_y + top) / scale,
                          static_cast<float>(image.origin_x + right) / scale,
                          static_cast<float>(image.origin_y + bottom) / scale};
      result.words.push_back({std::move(cleaned), box, line});
    } while (it->Next(tesseract::RIL_WORD));
  }
  engine_->Clear();
  // Lines without a word left get no number: renumber from 0 without gaps.
  std::int32_t last = -1, renumbered = -1;
  for (auto& w : result.words) {
    if (w.line != last) {
      last = w.line;
      ++renumbered;
    }
    w.line = renumbered;
  }
  return result;
}

}  // namespace velmora::ocr

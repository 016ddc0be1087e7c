// The recogniser of a build without Tesseract: every use reports that recognition is missing.
#include "ocr/text_recogniser.hpp"

namespace velmora::ocr {

bool recognition_available() { return false; }

std::filesystem::path language_data_folder() { return {}; }

bool language_installed(const std::string&) { return false; }

text_recogniser::text_recogniser(const std::vector<std::string>&) {
  throw error("this build of Velmora cannot recognise text");
}

text_recogniser::~text_recogniser() = default;

recognition text_recogniser::recognise(const pdf::grey_image&, const std::atomic<bool>&, double) {
  throw error("this build of Velmora cannot recognise text");
}

}  // namespace velmora::ocr

/*
 * Converts text between UTF-8 and the forms that paths and Windows calls take. The path pair goes
 * through std::u8string, whose type tells std::filesystem that the bytes are UTF-8. The Windows
 * pair calls the system converter twice, first to measure and then to fill, and gives nothing for
 * text that it cannot convert exactly.
 */
#include "os/path_text.hpp"

#ifdef _WIN32
#include "os/windows_api.hpp"

#include <limits>
#endif

namespace velmora::os {

std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32

std::optional<std::wstring> to_wide(std::string_view text) {
  // The system converter reports failure for a length of zero, so without this line empty text
  // would come back as nothing.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  // The length passed in counts no terminator, so neither does size: "é" is two bytes in and one
  // unit out.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) !=
      size) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> from_wide(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, utf8.data(), size,
                          nullptr, nullptr) != size) {
    return std::nullopt;
  }
  return utf8;
}

#endif

}  // namespace velmora::os

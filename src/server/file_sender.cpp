/*
 * Answers a request for one file, whole or as a single byte range, and saves the transfer when the
 * client's copy is still current. send_file opens the file, derives the validators from its size
 * and modification time, then settles the status in a fixed order: 304, 416, 206, 200. The header
 * parsers return nothing for text they cannot read, and the request then goes on as if that header
 * had not been sent. The body is read piece by piece while it is sent, through a stream that the
 * content provider shares.
 */
#include "server/file_sender.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "os/path_text.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"

#ifdef _WIN32
#include "os/system_path.hpp"
#include "os/windows_api.hpp"
#endif

namespace velmora::server {

namespace {

// The most one provider call reads, so a transfer's buffer stays at 64 KiB however large the file
// is.
constexpr std::size_t piece_bytes = 64 * 1024;

struct media_type_entry {
  std::string_view extension;
  std::string_view type;
};

// Extensions stand here in lower case and with their dot, because media_type_for lowers the file's
// extension and compares it exactly.
constexpr media_type_entry media_types[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
};

// Sixteen digits hold any 64-bit value, and the seventeenth place is for the terminating null. No
// leading zeros are written: 255 gives "ff".
std::string hex(std::uint64_t value) {
  std::array<char, 17> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%llx", static_cast<unsigned long long>(value));
  return buffer.data();
}

// Decimal digits only; saturates instead of overflowing. Nothing for an empty or non-digit text.
std::optional<std::uint64_t> parse_count(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is true exactly when value * 10 + digit would pass UINT64_MAX. Once saturated, the
    // value stays there, so a position of thirty digits simply lies beyond the end of any file.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

// Weak comparison of entity tags: "W/" prefixes are ignored.
std::string_view opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// If-Range holds either an entity tag, which must match strongly, or a date, which must be the
// file's Last-Modified exactly.
bool if_range_holds(std::string_view header, std::string_view etag, std::int64_t mtime) {
  header = text::trim_spaces_and_tabs(header);
  // A weak tag can never match strongly, and joining a part to an older copy needs byte-for-byte
  // equality.
  if (header.starts_with("W/")) return false;
  if (header.starts_with("\"")) return header == etag;
  const auto date = parse_http_date(header);
  // An unreadable date counts as no match, which makes send_file ignore the range and send the
  // whole file.
  return date && *date == mtime;
}

// A regular file opened for sending, with its size and modification time.
struct opened_file {
  std::shared_ptr<std::ifstream> stream;
  std::uint64_t size;
  std::int64_t unix_seconds;  // the modification time in whole seconds since the Unix epoch
  std::uint64_t stamp;        // the same at the finest step the system keeps, for the ETag
};

#ifdef _WIN32

// Asked under its system name, as every library file is, so that a name beyond U+FFFF or a path
// beyond 260 characters is found.
std::optional<opened_file> open_regular_file(const std::filesystem::path& file) {
  const std::wstring name = os::system_path(file);
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &facts) ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::nullopt;
  }
  auto stream = std::make_shared<std::ifstream>(std::filesystem::path(name), std::ios::binary);
  if (!*stream) return std::nullopt;
  // 100 ns ticks since 1601.
  constexpr std::int64_t ticks_per_second = 10'000'000;
  // The seconds from 1601 to 1970, as ticks; subtracting them moves the time to the Unix epoch.
  constexpr std::int64_t unix_epoch_ticks = 11'644'473'600 * ticks_per_second;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32) |
      facts.ftLastWriteTime.dwLowDateTime;
  const std::int64_t since_epoch = static_cast<std::int64_t>(ticks) - unix_epoch_ticks;
  std::int64_t seconds = since_epoch / ticks_per_second;
  // Division rounds towards zero, so times before 1970 need one second less: -5,000,000 ticks,
  // half a second before the epoch, divide to 0 and become -1.
  if (since_epoch % ticks_per_second < 0) --seconds;
  return opened_file{stream,
                     (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow,
                     seconds, ticks};
}

#else

std::optional<opened_file> open_regular_file(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overloads keep a missing or unreadable file from throwing; every failure here
  // ends as an empty result.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*stream) return std::nullopt;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  // The file clock's epoch is up to the library, so the seconds go through the system clock to
  // serve as a date. The stamp keeps the raw count, since it only has to differ when the time
  // does.
  const auto sys = std::chrono::file_clock::to_sys(modified);
  return opened_file{
      stream, size, std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count(),
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch())
              .count())};
}

#endif

// Indexed by tm_wday (Sunday is 0) and tm_mon (January is 0). HTTP dates use these English names
// whatever the locale.
constexpr std::string_view day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The characters that may stand unescaped in a filename* value. The percent sign, the apostrophe
// and the asterisk are left out, as they have a meaning of their own in that syntax.
bool is_attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool none_match_hits(std::string_view header, std::string_view etag) {
  std::size_t start = 0;
  // The last piece has no comma after it, so comma is set to the header's size and start then
  // passes it, which ends the loop.
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view tag = text::trim_spaces_and_tabs(header.substr(start, comma - start));
    // Empty pieces, as in an empty header or after a trailing comma, are skipped. Both sides lose
    // their "W/", so W/"a-1" matches "a-1".
    if (tag == "*" || (!tag.empty() && opaque_tag(tag) == opaque_tag(etag))) return true;
    start = comma + 1;
  }
  return false;
}

std::string media_type_for(const std::filesystem::path& file) {
  // Only the last extension counts, in any case: "REPORT.PDF" is a PDF, while "a.tar.gz" is looked
  // up as ".gz" and falls to the general type.
  const std::string extension = text::ascii_lower(os::utf8_string(file.extension()));
  for (const auto& entry : media_types) {
    if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

std::string inline_disposition(std::string_view name) {
  // Decoding and encoding again gives both forms of the name one common source, so the
  // percent-encoded bytes are those of encode_utf8, not the caller's raw ones.
  const std::string utf8 = text::encode_utf8(text::decode_utf8_lenient(name));
  std::string fallback;
  for (char32_t cp : text::decode_utf8_lenient(utf8)) {
    // A quote or backslash would break the quoted string, and a line break would break the header.
    // Each replaced code point becomes one underscore: "é.pdf" gives "_.pdf" here and "%C3%A9.pdf"
    // below.
    const bool plain = cp >= 0x20 && cp <= 0x7E && cp != '"' && cp != '\\' && cp != '%';
    fallback.push_back(plain ? static_cast<char>(cp) : '_');
  }
  std::string encoded;
  constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if (is_attr_char(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(digits[c >> 4]);
      encoded.push_back(digits[c & 0xF]);
    }
  }
  // Clients that understand filename* prefer it; the plain filename serves the others.
  return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// An empty result means that the header is ignored and the file sent whole; unsatisfiable is kept
// for well-formed ranges that select no byte.
range_request parse_range(std::string_view header, std::uint64_t size) {
  header = text::trim_spaces_and_tabs(header);
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos) return {};
  if (text::ascii_lower(text::trim_spaces_and_tabs(header.substr(0, equals))) != "bytes") return {};
  const std::string_view range_text = text::trim_spaces_and_tabs(header.substr(equals + 1));
  if (range_text.find(',') != std::string_view::npos) return {};  // several ranges: send it whole
  const std::size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = text::trim_spaces_and_tabs(range_text.substr(0, dash));
  const std::string_view last_text = text::trim_spaces_and_tabs(range_text.substr(dash + 1));

  const range_request unsatisfiable{range_request::kind::unsatisfiable, {0, 0}};
  if (first_text.empty()) {  // "-n": the last n bytes
    const auto suffix = parse_count(last_text);
    if (!suffix) return {};
    // Testing for an empty file here also keeps size - 1 below from wrapping round.
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // With 1000 bytes, "-200" gives 800 to 999, and "-5000" gives the whole file, 0 to 999.
    const std::uint64_t first = *suffix >= size ? 0 : size - *suffix;
    return {range_request::kind::part, {first, size - 1}};
  }
  const auto first = parse_count(first_text);
  if (!first) return {};
  // Stands for an open end, as in "500-", until it is cut to the last byte below.
  std::uint64_t last = UINT64_MAX;
  if (!last_text.empty()) {
    const auto parsed = parse_count(last_text);
    // A backward range such as "9-5" is malformed, so it is ignored instead of being answered with
    // 416.
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  // This also catches the empty file, so size - 1 cannot wrap. With 1000 bytes, "900-2000" becomes
  // 900 to 999 and "1000-" is unsatisfiable.
  if (*first >= size) return unsatisfiable;
  return {range_request::kind::part, {*first, std::min(last, size - 1)}};
}

std::string http_date(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &t);
#else
  gmtime_r(&t, &parts);
#endif
  std::array<char, 40> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                std::string(day_names[parts.tm_wday % 7]).c_str(), parts.tm_mday,
                std::string(month_names[parts.tm_mon % 12]).c_str(), parts.tm_year + 1900,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buffer.data();
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": the one form a client must send today.
  text = text::trim_spaces_and_tabs(text);
  // The length is tested first, so that the fixed positions below exist. The weekday's name is
  // passed over, as the rest fixes the moment by itself.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    return parse_count(text.substr(at, length));
  };
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == month_names[m]) month = m + 1;
  }
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!day || !year || !hour || !minute || !second || month < 0 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(static_cast<int>(*year)),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days that their month lacks, such as 30 Feb, which the bound of 31 lets pass.
  if (!date.ok()) return std::nullopt;
  const auto days_since_epoch = sys_days(date).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37, 9075 days make 784,080,000 seconds, and the time of day adds 31,777:
  // 784,111,777.
  return static_cast<std::int64_t>(days_since_epoch) * 86400 +
         static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
}

// False means that the file could not be opened, with the response still untouched, so the caller
// can answer in its own way. True means that the response is settled, 304 and 416 included.
bool send_file(const httplib::Request& req, httplib::Response& res,
               const std::filesystem::path& file, std::string_view media_type,
               std::optional<std::string> inline_name) {
  const std::optional<opened_file> opened = open_regular_file(file);
  if (!opened) return false;
  const std::shared_ptr<std::ifstream> stream = opened->stream;
  const std::uint64_t size = opened->size;
  const std::int64_t mtime = opened->unix_seconds;
  // A change of size or of modification time gives a new tag. It carries no "W/", so If-Range can
  // match it.
  const std::string etag = "\"" + hex(size) + "-" + hex(opened->stamp) + "\"";
  // Set before any condition is tested, so that a 304 carries the validators too.
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", http_date(mtime));
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (inline_name) res.set_header("Content-Disposition", inline_disposition(*inline_name));

  // If-None-Match takes the place of If-Modified-Since when both are sent.
  bool not_modified = false;
  if (req.has_header("If-None-Match")) {
    not_modified = none_match_hits(req.get_header_value("If-None-Match"), etag);
  } else if (req.has_header("If-Modified-Since")) {
    const auto since = parse_http_date(req.get_header_value("If-Modified-Since"));
    // Both sides are whole seconds, the finest step an HTTP date has. An unreadable date leaves
    // the file to be sent.
    not_modified = since && mtime <= *since;
  }
  if (not_modified) {
    res.status = 304;
    return true;
  }

  range_request wanted;
  // When If-Range no longer matches, the range is dropped and the whole file sent, so that a
  // client never joins parts of two versions.
  if (req.has_header("Range") && (!req.has_header("If-Range") ||
                                  if_range_holds(req.get_header_value("If-Range"), etag, mtime))) {
    wanted = parse_range(req.get_header_value("Range"), size);
  }
  if (wanted.what == range_request::kind::unsatisfiable) {
    res.status = 416;
    // Tells the client the real size, from which it can ask for a valid range.
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return true;
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (wanted.what == range_request::kind::part) {
    first = wanted.range.first;
    // Both ends are included, so 0 to 0 is one byte.
    length = wanted.range.last - wanted.range.first + 1;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(wanted.range.first) + "-" +
                                        std::to_string(wanted.range.last) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
  }
  // Only an empty file gets here, since a part has at least one byte.
  if (length == 0) {
    res.set_content("", std::string(media_type));
    return true;
  }
  // The provider runs after this function has returned; its own copy of the shared pointer keeps
  // the file open until then.
  res.set_content_provider(
      static_cast<std::size_t>(length), std::string(media_type),
      [stream, first](std::size_t offset, std::size_t remaining, httplib::DataSink& sink) {
        std::vector<char> piece(std::min(remaining, piece_bytes));
        // The offset counts from the start of the body, not of the file: for a part that begins at
        // 800, offset 65,536 reads from 66,336.
        stream->seekg(static_cast<std::streamoff>(first + offset));
        stream->read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // A file that shrank while it was being sent ends the connection short.
        if (stream->gcount() != static_cast<std::streamsize>(piece.size())) return false;
        return sink.write(piece.data(), piece.size());
      });
  return true;
}

}  // namespace velmora::server

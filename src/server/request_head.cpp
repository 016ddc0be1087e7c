#include "server/request_head.hpp"

#include <algorithm>

#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

// The methods for which httplib reads a body even when none is declared.
bool reads_undeclared_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI";
}

}  // namespace

head_scan head_scanner::scan(std::string_view received) {
  while (position_ < received.size()) {
    const bool in_request_line = request_line_end_ == 0;
    const std::size_t line_bound =
        in_request_line ? limits_.max_request_line : limits_.max_header_line;
    // Only as far as the longest line allowed: a line past its bound is refused as soon as the
    // bytes that make it too long have come.
    const std::size_t look_end = std::min(received.size(), line_start_ + line_bound + 1);
    const std::size_t newline = received.find('\n', position_);
    const bool line_ends = newline != std::string_view::npos && newline < look_end;
    position_ = line_ends ? newline + 1 : look_end;
    const std::size_t line_length = position_ - line_start_;
    if (line_length > line_bound) {
      return in_request_line ? head_scan::request_line_too_long : head_scan::headers_too_large;
    }
    if (!in_request_line && position_ - request_line_end_ > limits_.max_header_bytes) {
      return head_scan::headers_too_large;
    }
    if (!line_ends) continue;
    if (in_request_line) {
      request_line_end_ = position_;
    } else if (received.substr(line_start_, line_length) == "\r\n") {
      head_length_ = position_;
      return head_scan::complete;
    } else if (++header_count_ > limits_.max_header_count) {
      return head_scan::headers_too_large;
    }
    line_start_ = position_;
  }
  return head_scan::incomplete;
}

bool prepared_head::sent_empty(std::string_view lower_name) const {
  return std::find(empty_headers.begin(), empty_headers.end(), lower_name) != empty_headers.end();
}

std::vector<std::string_view> query_pieces(std::string_view query) {
  return text::split_skipping_empty(query, '?');
}

prepared_head prepare_head(std::string_view head) {
  prepared_head out;
  const std::size_t request_line_end = head.find('\n') + 1;
  const std::string_view request_line = head.substr(0, request_line_end);
  std::string_view method;

  // httplib reads "METHOD TARGET VERSION\r\n", split at spaces, and drops a fragment.
  const std::vector<std::string_view> parts =
      request_line.ends_with("\r\n")
          ? text::split_skipping_empty(request_line.substr(0, request_line.size() - 2), ' ')
          : std::vector<std::string_view>{};
  if (parts.size() == 3) {
    method = parts[0];
    std::string_view target = parts[1];
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    out.path = std::string(target.substr(0, question));
    // A target that begins with '?' is left to httplib as it is.
    if (question != std::string_view::npos && question > 0) {
      out.query_held = true;
      out.target = std::string(target);
      out.query = std::string(target.substr(question + 1));
      out.text.append(method).append(" ").append(target.substr(0, question));
      out.text.append(" ").append(parts[2]).append("\r\n");
    }
  }
  if (!out.query_held) out.text.append(request_line);

  bool declares_body = false;
  std::size_t line_start = request_line_end;
  // The head ends with the empty line "\r\n", which is not a header line.
  const std::size_t headers_end = head.size() - 2;
  while (line_start < headers_end) {
    const std::size_t line_end = head.find('\n', line_start) + 1;
    const std::string_view line = head.substr(line_start, line_end - line_start);
    line_start = line_end;
    const std::size_t colon = line.find(':');
    // httplib passes over lines that do not end in "\r\n" and lines without a colon.
    if (!line.ends_with("\r\n") || colon == std::string_view::npos) {
      out.text.append(line);
      continue;
    }
    const std::string name = text::ascii_lower(line.substr(0, colon));
    const std::string_view value =
        text::trim_spaces_and_tabs(line.substr(colon + 1, line.size() - 2 - (colon + 1)));
    if (name == text::ascii_lower(held_range_header)) continue;  // only the server gives that name
    // httplib drops a header whose value is empty.
    if (value.empty()) {
      out.empty_headers.push_back(name);
    } else if (name == "content-length" || name == "transfer-encoding") {
      declares_body = true;
    } else if (name == "cookie") {
      out.cookies.emplace_back(value);
    }
    if (name == "range") {
      out.text.append(held_range_header).append(line.substr(colon));
    } else {
      out.text.append(line);
    }
  }
  if (!declares_body && reads_undeclared_body(method)) out.text.append("Content-Length: 0\r\n");
  out.text.append("\r\n");
  return out;
}

}  // namespace velmora::server

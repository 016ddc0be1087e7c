#include "library/library_tree.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "os/windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/file_replacement.hpp"
#include "os/path_text.hpp"
#include "text/text_rules.hpp"

namespace velmora::library {

namespace {

// The root node's name, "books" in Hebrew: U+05E1 U+05E4 U+05E8 U+05D9 U+05DD.
constexpr std::string_view root_node_name = "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d";

// The part of `path` below `root`, or nothing when the path does not lie inside the root.
std::optional<std::string_view> below_root(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return std::nullopt;
  if (root.ends_with('/')) return path.substr(root.size());
  if (path.size() <= root.size() || path[root.size()] != '/') return std::nullopt;
  return path.substr(root.size() + 1);
}

// A JSON string in the written form; names and paths are mostly plain ASCII, which needs no
// escaping at all.
void append_string(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
      json_form::append_json_string(out, text);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

#ifdef _WIN32

bool file_exists(const std::filesystem::path& file) {
  return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opened with every sharing right, so that the read stands in the way of the scanner's
// replacement of the file as little as the system lets it; where it still refuses the
// replacement, the writer waits for the read to end.
std::string read_whole_file(const std::filesystem::path& file) {
  const auto fail = [&](const char* what) {
    const DWORD error = ::GetLastError();
    throw std::runtime_error(std::string(what) + " " + os::utf8_string(file) + ": " +
                             std::system_category().message(static_cast<int>(error)));
  };
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open");
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      ::SetLastError(error);
      fail("cannot read");
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  ::CloseHandle(handle);
  return text;
}

#else

bool file_exists(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0;
}

std::string read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + file.string() + ": " +
                             std::generic_category().message(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot read " + file.string() + ": " +
                               std::generic_category().message(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

#endif

}  // namespace

flat_entry make_flat_entry(std::string file_name, std::string library_path) {
  std::string folder = text::folder_label(library_path);
  return {std::move(file_name), std::move(library_path), std::move(folder)};
}

library_tree::library_tree() { root_.name = root_node_name; }

void library_tree::place_root(std::string_view root, const std::vector<flat_entry>& flat) {
  for (const flat_entry& entry : flat) {
    const auto below = below_root(entry.path, root);
    if (!below) continue;
    node* current = &root_;
    std::string_view rest = *below;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/')) {
      std::string folder_name(rest.substr(0, slash));
      rest.remove_prefix(slash + 1);
      const auto found = current->folder_children.find(folder_name);
      if (found != current->folder_children.end()) {
        current = &current->children[found->second];
        continue;
      }
      current->folder_children.emplace(folder_name, current->children.size());
      node& made = current->children.emplace_back();
      made.name = std::move(folder_name);
      current = &made;
    }
    node& file = current->children.emplace_back();
    file.name = entry.name;
    file.is_folder = false;
    file.path = entry.path;
  }
}

void library_tree::append_node(std::string& out, const node& n) {
  out += "{\"name\": ";
  append_string(out, n.name);
  if (!n.is_folder) {
    out += ", \"type\": \"file\", \"path\": ";
    append_string(out, n.path);
    out += '}';
    return;
  }
  out += ", \"type\": \"folder\", \"children\": [";
  bool first = true;
  for (const node& child : n.children) {
    if (!first) out += ", ";
    first = false;
    append_node(out, child);
  }
  out += "]}";
}

std::string library_tree::file_text(const std::vector<flat_entry>& flat) const {
  // Written straight into one string rather than through a json value: for a large library the
  // value would cost several times the memory of the text. The form is the one of
  // json_form::to_written_form (", " between items, ": " after keys, the same string escapes).
  std::string out = "{\"tree\": ";
  append_node(out, root_);
  out += ", \"flat\": [";
  bool first = true;
  for (const flat_entry& entry : flat) {
    if (!first) out += ", ";
    first = false;
    out += "{\"n\": ";
    append_string(out, entry.name);
    out += ", \"p\": ";
    append_string(out, entry.path);
    out += ", \"d\": ";
    append_string(out, entry.folder);
    out += '}';
  }
  out += "]}";
  return out;
}

void write_tree_file(const std::filesystem::path& tree_file, std::string_view text,
                     const std::filesystem::path& data_dir) {
  os::replace_file(tree_file, text, data_dir);
}

std::optional<json> read_tree_file(const std::filesystem::path& tree_file) {
  const std::optional<std::string> text = read_tree_text(tree_file);
  if (!text) return std::nullopt;
  return json::parse(*text);
}

std::optional<std::string> read_tree_text(const std::filesystem::path& tree_file) {
  if (!file_exists(tree_file)) return std::nullopt;
  std::string text = read_whole_file(tree_file);
  // The JSON reader would skip a byte-order mark; the file is plain UTF-8 and a mark makes it
  // unreadable.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw std::runtime_error(os::utf8_string(tree_file) + " starts with a byte-order mark");
  }
  return text;
}

}  // namespace velmora::library

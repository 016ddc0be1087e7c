// Runs the Windows code paths of Velmora for real: the folder walk with drive and network
// roots, the UTF-8 and UTF-16 conversions and the system names of paths, documents opened under
// names beyond U+FFFF and paths beyond 260 characters, whole-file replacement, the tree file
// reader, the port probe and the HTTP server's claim of its port, the data folder's lock, the
// executable look-up, the folder picker's runner, and what the programs carry for Windows
// (version, icon, manifest). Built by the Windows build (scripts/build-windows) and run under
// wine by tests/windows/run-checks; prints one PASS, FAIL or SKIP line per check and exits 1
// after any failure.
//
// Usage: windows_checks.exe WORK_FOLDER FAKE_PICKER PROGRAM_FOLDER
// WORK_FOLDER is an empty folder to build the trees in; a folder "links" in it may hold a
// symbolic link "folder-link" to its folder "target", made beforehand (wine cannot make one).
// PROGRAM_FOLDER holds velmora.exe and velmora-folder-picker.exe.

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json_form/json_form.hpp"
#include "library/folder_scanner.hpp"
#include "library/folder_walk.hpp"
#include "library/library_tree.hpp"
#include "os/file_access.hpp"
#include "os/file_replacement.hpp"
#include "os/path_text.hpp"
#include "os/system_path.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "server/browser_launcher.hpp"
#include "server/data_folder_lock.hpp"
#include "server/free_port.hpp"
#include "server/http_server.hpp"
#include "server/page_token.hpp"
#include "server/routes.hpp"
#include "settings/folder_picker.hpp"
#include "support/pdf_objects.hpp"
#include "text/text_rules.hpp"
#include "watch/folder_events.hpp"

namespace {

using velmora::json;
namespace library = velmora::library;
namespace schema = velmora::schema;
namespace fs = std::filesystem;

int failures = 0;

void report(const std::string& name, bool passed, const std::string& detail = {}) {
  if (!passed) ++failures;
  std::printf("%s  %s%s%s\n", passed ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
}

void skip(const std::string& name, const std::string& why) {
  std::printf("SKIP  %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

// Runs one group of checks; an exception in it counts as its failure.
void group(const std::string& name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    report(name, false, std::string("threw: ") + e.what());
  }
}

std::string utf8(const std::wstring& text) {
  const std::optional<std::string> out = velmora::os::from_wide(text);
  if (!out) throw std::runtime_error("a name with no UTF-8 form");
  return *out;
}

std::wstring wide(std::string_view text) {
  const std::optional<std::wstring> out = velmora::os::to_wide(text);
  if (!out) throw std::runtime_error("text that is not UTF-8");
  return *out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return "[" + out + "]";
}

// Names with "\\?\" so that long paths can be made too.
std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

void make_folder(const std::wstring& path) {
  if (!CreateDirectoryW(long_form(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("cannot make the folder " + utf8(path));
  }
}

void make_file(const std::wstring& path, std::string_view content = "%PDF-1.4\n") {
  const HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the file " + utf8(path));
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string read_all(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + utf8(path));
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(file);
  return text;
}

// Sets a file's modification time to `seconds` after the Unix epoch plus `ticks` of 100 ns.
void set_time(const std::wstring& path, std::int64_t seconds, std::int64_t ticks) {
  const HANDLE file = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + utf8(path));
  const std::uint64_t since_1601 =
      static_cast<std::uint64_t>((seconds + 11'644'473'600) * 10'000'000 + ticks);
  FILETIME time{static_cast<DWORD>(since_1601 & 0xFFFFFFFF), static_cast<DWORD>(since_1601 >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
  CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the time of " + utf8(path));
}

// What a walk reported.
struct walk_record final : library::folder_visitor {
  std::vector<std::string> pdfs;  // library paths in walk order
  std::vector<double> times;
  std::vector<std::string> folders;
  void pdf_found(const std::string& folder_path, const std::string& name,
                 double mod_time) override {
    pdfs.push_back(library::join_library_path(folder_path, name));
    times.push_back(mod_time);
  }
  void folder_done(const std::string& folder_path) override { folders.push_back(folder_path); }
  double time_of(const std::string& path) const {
    const auto at = std::find(pdfs.begin(), pdfs.end(), path);
    if (at == pdfs.end()) throw std::runtime_error("not found: " + path);
    return times[static_cast<std::size_t>(at - pdfs.begin())];
  }
};

// The walk order worked out apart from the walk, with the plain FindFirstFileW: each folder's
// PDFs in listing order, then each of its subfolders that is not a link, in listing order.
void expected_walk(const std::wstring& folder, const std::string& library_path,
                   std::vector<std::string>& out) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(long_form(folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> subfolders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) subfolders.push_back(name);
    } else if (library::has_pdf_extension(utf8(name))) {
      out.push_back(library_path + "/" + utf8(name));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& name : subfolders) {
    expected_walk(folder + L"\\" + name, library_path + "/" + utf8(name), out);
  }
}

// "שלום", "ספרים", "ספר" and "נתונים" in UTF-16.
const std::wstring shalom = L"\u05e9\u05dc\u05d5\u05dd";
const std::wstring books = L"\u05e1\u05e4\u05e8\u05d9\u05dd";
const std::wstring book = L"\u05e1\u05e4\u05e8";
const std::wstring data_name = L"\u05e0\u05ea\u05d5\u05e0\u05d9\u05dd";
// "𝔘 📚" (U+1D518, U+1F4DA): characters beyond U+FFFF, two UTF-16 units each.
const std::wstring beyond = L"\U0001D518 \U0001F4DA";

void check_text() {
  const std::string shalom_utf8 = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
  report("text: Hebrew to UTF-16 and back", velmora::os::to_wide(shalom_utf8) == shalom &&
                                                velmora::os::from_wide(shalom) == shalom_utf8);
  report("text: invalid UTF-8 has no UTF-16 form", !velmora::os::to_wide("a\xff").has_value());
  report("text: an unpaired surrogate has no UTF-8 form",
         !velmora::os::from_wide(std::wstring(L"a\xd800")).has_value());
  report("text: a path's text is UTF-8",
         velmora::os::utf8_string(fs::path(L"C:\\" + books)) == "C:\\" + utf8(books));
  const std::string astral = "\xf0\x9f\x93\x9a";  // U+1F4DA, a surrogate pair in UTF-16
  report("text: a character beyond U+FFFF round-trips",
         velmora::os::from_wide(wide(astral)) == astral && wide(astral).size() == 2);
}

void check_system_paths() {
  const struct {
    std::string folder;
    std::wstring system;
  } cases[] = {
      {"C:/Books", L"\\\\?\\C:\\Books"},
      {"C:/", L"\\\\?\\C:\\"},
      {"C:", L"\\\\?\\C:\\"},
      {"d:/a/b", L"\\\\?\\d:\\a\\b"},
      {"books/sub", L"books\\sub"},
      {"/srv/lib", L"\\srv\\lib"},
      {".", L"."},
      {"//server/share", L"\\\\?\\UNC\\server\\share"},
      {"//server/share/" + utf8(books), L"\\\\?\\UNC\\server\\share\\" + books},
      {"//?/C:/Books", L"\\\\?\\C:\\Books"},
      {"//./C:/Books", L"\\\\.\\C:\\Books"},
  };
  bool all = true;
  std::string detail;
  for (const auto& c : cases) {
    if (velmora::os::system_path(c.folder) != c.system) {
      all = false;
      detail += c.folder + " ";
    }
  }
  report("system paths: \\\\?\\ on drives and \\\\?\\UNC\\ on shares only", all, detail);
  const std::wstring beyond_path = L"C:\\" + beyond + L"\\" + beyond + L".pdf";
  report("system paths: characters beyond U+FFFF as surrogate pairs",
         velmora::os::system_path("C:/" + utf8(beyond) + "/" + utf8(beyond) + ".pdf") ==
                 L"\\\\?\\" + beyond_path &&
             velmora::os::system_path(fs::path(beyond_path)) == L"\\\\?\\" + beyond_path);
  report("system paths: a path as the program holds it",
         velmora::os::system_path(fs::path(L"//server/share/" + books)) ==
                 L"\\\\?\\UNC\\server\\share\\" + books &&
             velmora::os::system_path(fs::path(L"static\\app.js")) == L"static\\app.js");
  report("system paths: a text that is not UTF-8 or holds a NUL has none",
         !velmora::os::system_path("C:/\xff").has_value() &&
             !velmora::os::system_path(std::string("C:/a\0b", 6)).has_value());
}

// Roots as a Windows user writes them: drive letters, backslashes, network roots.
void check_root_rules() {
  const struct {
    std::string root;
    std::string normalised;
  } cases[] = {
      {"C:\\Books\\", "C:/Books"},
      {"c:\\" + utf8(books) + "\\.\\", "c:/" + utf8(books)},
      {"C:", "C:"},
      {"D:\\", "D:/"},
      {"\\\\server\\share\\", "//server/share"},
      {"\\\\server\\share\\..\\..", "//server/share"},
      {"\\\\server\\" + utf8(books) + "\\\\sub", "//server/" + utf8(books) + "/sub"},
      {"\\\\\\server\\share", "/server/share"},
  };
  bool all = true;
  std::string detail;
  for (const auto& c : cases) {
    const std::string got = library::normalise_root(c.root);
    if (got != c.normalised) {
      all = false;
      detail += c.root + " gave " + got + "; ";
    }
  }
  report("roots: drive letters, backslashes and network roots", all, detail);
  report("roots: library paths below a network root",
         library::join_library_path(library::normalise_root("\\\\server\\share"), "a.pdf") ==
                 "//server/share/a.pdf" &&
             velmora::text::folder_label("//server/share/a.pdf") == "share");
}

// Two spellings of one folder, in letter case and trailing separator, are one root as Windows
// compares paths: a scan gives each file one library path, in the first spelling's form.
void check_one_root_in_two_spellings(const std::wstring& work) {
  const std::vector<std::string> walked =
      library::roots_as_walked({"D:\\Books", "d:\\books\\", "E:\\Books", "D:/Books"});
  report("roots: one folder in two letter cases is one root",
         walked == std::vector<std::string>{"D:\\Books", "D:\\Books", "E:\\Books", "D:/Books"},
         join(walked));
  report("roots: Windows compares beyond ASCII without letter case",
         library::same_folder("C:/" + utf8(L"\u00c4rger"), "c:/" + utf8(L"\u00e4RGER")) &&
             !library::same_folder("C:/a", "C:/b"));

  const std::wstring root = work + L"\\Spellings";
  make_folder(root);
  make_folder(root + L"\\Sub");
  make_file(root + L"\\Sub\\one.pdf");
  const fs::path data = fs::path(work) / "spellings-data";
  fs::create_directories(data);
  schema::init_db(data / "library.db");
  std::string lower = utf8(root);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  library::scan_inputs inputs{data / "library.db", data / "tree.json", data, [&] {
                                return std::vector<std::string>{utf8(root), lower + "\\"};
                              }};
  inputs.folder_pause = {};
  library::scan_status status;
  status.begin_scan();
  const library::scan_outcome outcome = library::file_scan_worker(inputs, status);
  report("roots: a scan of two spellings of one root finds each file once",
         outcome.finished && outcome.files_found == 1,
         outcome.error + " found " + std::to_string(outcome.files_found));
}

// A file that another program holds without sharing is held from reading, and MuPDF's opening
// of it says so (busy), so that it is read again later instead of marked damaged.
void check_busy_file(const std::wstring& work) {
  const std::wstring path = work + L"\\held.pdf";
  make_file(path);
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + utf8(path));
  const bool seen_held = velmora::os::held_from_reading(fs::path(path));
  velmora::pdf::error::cause cause = velmora::pdf::error::cause::mupdf_failure;
  try {
    velmora::pdf::context ctx;
    ctx.open_pdf(fs::path(path));
  } catch (const velmora::pdf::error& e) {
    cause = e.why();
  }
  CloseHandle(held);
  report("busy files: a file held without sharing is held from reading", seen_held);
  report("busy files: opening it fails as busy, not as damaged",
         cause == velmora::pdf::error::cause::busy);
  report("busy files: once let go it is not held", !velmora::os::held_from_reading(fs::path(path)));
}

// ReadDirectoryChangesW as the watcher gets it: a PDF added and a folder added below a root are
// reported, another file is not, and a root that goes away is reported gone.
void check_folder_events(const std::wstring& work) {
  namespace watch = velmora::watch;
  const std::wstring root = work + L"\\Watched";
  const std::wstring marker = work + L"\\Marker";
  make_folder(root);
  make_folder(root + L"\\" + books);
  make_folder(marker);
  watch::folder_events events;
  const std::vector<watch::root_watch> watches =
      events.sync({library::normalise_root(utf8(root)), library::normalise_root(utf8(marker))});
  report("watch: a root is watched with the folders below it",
         watches.size() == 2 && watches[0].present && watches[0].watched_folders == 2,
         std::to_string(watches.empty() ? -1 : watches[0].watched_folders));
  int marks = 0;
  // Everything reported for the root until the marker folder reports a change.
  const auto until_marker = [&] {
    make_folder(marker + L"\\m" + std::to_wstring(++marks));
    std::vector<std::string> kinds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const watch::folder_change& change : events.wait(std::chrono::seconds(1))) {
        if (change.root == 1) return kinds;
        kinds.push_back(change.kind == watch::change_kind::pdf         ? "pdf"
                        : change.kind == watch::change_kind::folder    ? "folder"
                        : change.kind == watch::change_kind::root_gone ? "root_gone"
                                                                       : "lost");
      }
    }
    kinds.push_back("(no marker)");
    return kinds;
  };
  make_file(root + L"\\" + books + L"\\" + shalom + L".pdf");
  std::vector<std::string> seen = until_marker();
  report("watch: a PDF added below a root", seen == std::vector<std::string>{"pdf"}, join(seen));
  make_file(root + L"\\notes.txt", "text");
  seen = until_marker();
  report("watch: another file is not reported", seen.empty(), join(seen));
  make_folder(root + L"\\" + book);
  seen = until_marker();
  report("watch: a folder added below a root", seen == std::vector<std::string>{"folder"},
         join(seen));
  // Removed whole, the root goes once the watch lets go of it: Windows completes the watch's read
  // with an error then (the root is reported gone and its handle closed); wine tells the handle
  // nothing, and the folder stays until the watcher's next sync without it.
  for (const std::wstring& file :
       {root + L"\\" + books + L"\\" + shalom + L".pdf", root + L"\\notes.txt"})
    DeleteFileW(file.c_str());
  bool removed = true;
  for (const std::wstring& folder : {root + L"\\" + books, root + L"\\" + book, root})
    removed = RemoveDirectoryW(folder.c_str()) && removed;
  seen = until_marker();
  const bool told = std::find(seen.begin(), seen.end(), "root_gone") != seen.end();
  events.sync({library::normalise_root(utf8(marker))});
  report("watch: a root removed is away once the watch lets go of it",
         removed && !library::root_present(utf8(root)), join(seen) + (told ? " (told)" : ""));
  report("watch: a root that is back is watched again",
         CreateDirectoryW(root.c_str(), nullptr) &&
             events.sync({library::normalise_root(utf8(root))})[0].present);
}

// A network root for real, when the system reaches one: \\SERVER\share, SERVER from the
// variable VELMORA_NETWORK_SERVER, shows the folder "unc-share" of the work folder (wine shows
// the link dosdevices/unc/SERVER/share of its prefix so; tests/windows/run-checks makes it).
void check_network_walk(const std::wstring& work) {
  const wchar_t* server = _wgetenv(L"VELMORA_NETWORK_SERVER");
  const std::wstring share = L"\\\\" + std::wstring(server != nullptr ? server : L"") + L"\\share";
  if (server == nullptr || GetFileAttributesW(share.c_str()) == INVALID_FILE_ATTRIBUTES) {
    skip("walk: a network root", "no network share to be had here");
    return;
  }
  const std::string root_text = "//" + utf8(server) + "/share";
  const std::wstring target = work + L"\\unc-share";
  make_folder(target);
  make_folder(target + L"\\" + books);
  make_file(target + L"\\" + books + L"\\" + shalom + L".pdf");
  walk_record walk;
  const auto root = library::walk_root(utf8(share) + "\\", walk);
  report("walk: a network root keeps its two slashes", root == root_text,
         root.value_or("(nothing)"));
  report("walk: the PDFs below a network root",
         walk.pdfs ==
             std::vector<std::string>{root_text + "/" + utf8(books) + "/" + utf8(shalom) + ".pdf"},
         join(walk.pdfs));
}

void check_walk(const std::wstring& work) {
  const std::wstring root = work + L"\\lib";
  make_folder(root);
  for (const wchar_t* name : {L"a.PDF", L"b.Pdf", L"c.pdf.bak", L"d.pdfx", L"notes.txt"}) {
    make_file(root + L"\\" + name);
  }
  make_file(root + L"\\" + shalom + L".pdf");
  make_folder(root + L"\\" + books);
  make_file(root + L"\\" + books + L"\\" + book + L".pdf");
  make_folder(root + L"\\" + books + L"\\sub");
  make_file(root + L"\\" + books + L"\\sub\\inner.pdf");
  make_folder(root + L"\\e.pdf");
  make_file(root + L"\\e.pdf\\inside.pdf");
  make_folder(root + L"\\empty");
  make_folder(root + L"\\" + beyond);
  make_file(root + L"\\" + beyond + L"\\" + beyond + L".pdf");
  // A path far beyond the 260 characters that the system takes without the \\?\ prefix.
  std::wstring deep = root + L"\\deep";
  make_folder(deep);
  for (int i = 0; i < 4; ++i) {
    deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'k' + i));
    make_folder(deep);
  }
  make_file(deep + L"\\deep.pdf");
  set_time(root + L"\\a.PDF", 1'600'000'000, 1'234'567);

  const std::string root_text = utf8(root);
  std::string root_forward = root_text;
  std::replace(root_forward.begin(), root_forward.end(), '\\', '/');

  walk_record walk;
  const std::optional<std::string> walked = library::walk_root(root_text + "\\", walk);
  report("walk: the root comes back normalised", walked == root_forward,
         walked.value_or("(nothing)"));

  std::vector<std::string> expected;
  expected_walk(root, root_forward, expected);
  report("walk: PDFs top-down in listing order", walk.pdfs == expected,
         "walked " + join(walk.pdfs) + ", listed " + join(expected));

  std::vector<std::string> found = walk.pdfs;
  std::sort(found.begin(), found.end());
  std::vector<std::string> wanted = {
      root_forward + "/a.PDF",
      root_forward + "/b.Pdf",
      root_forward + "/deep/" + std::string(100, 'k') + "/" + std::string(100, 'l') + "/" +
          std::string(100, 'm') + "/" + std::string(100, 'n') + "/deep.pdf",
      root_forward + "/e.pdf/inside.pdf",
      root_forward + "/" + utf8(books) + "/" + utf8(book) + ".pdf",
      root_forward + "/" + utf8(books) + "/sub/inner.pdf",
      root_forward + "/" + utf8(shalom) + ".pdf",
      root_forward + "/" + utf8(beyond) + "/" + utf8(beyond) + ".pdf",
  };
  std::sort(wanted.begin(), wanted.end());
  report(
      "walk: .pdf in any letter case, Hebrew names and names beyond U+FFFF in UTF-8, long paths "
      "without the prefix",
      found == wanted, "found " + join(found));

  report("walk: every folder reached is reported once, empty ones included",
         walk.folders.size() == 11 && walk.folders.front() == root_forward &&
             std::find(walk.folders.begin(), walk.folders.end(), root_forward + "/empty") !=
                 walk.folders.end(),
         join(walk.folders));

  const double time = walk.time_of(root_forward + "/a.PDF");
  report("walk: modification time in seconds since the Unix epoch, fractions included",
         std::fabs(time - 1'600'000'000.1234567) < 1e-6, velmora::json_form::format_double(time));
  walk_record again;
  library::walk_root(root_text, again);
  report("walk: the same time on every reading", again.time_of(root_forward + "/a.PDF") == time);

  // Other spellings of the root give the same library paths.
  std::string spelled = root_forward;
  spelled.insert(2, "/./");
  walk_record respelled;
  library::walk_root(spelled + "//", respelled);
  report("walk: spellings of one root give the same library paths", respelled.pdfs == walk.pdfs);

  walk_record missing;
  report("walk: a root at which nothing exists is skipped",
         !library::walk_root(root_text + "\\nothing", missing) && missing.folders.empty());
  walk_record file_root;
  const auto file_walked = library::walk_root(root_text + "\\a.PDF", file_root);
  report("walk: a root that is a file exists but yields nothing",
         file_walked.has_value() && file_root.pdfs.empty() && file_root.folders.empty());
  walk_record not_utf8;
  report("walk: a root that is not UTF-8 is skipped",
         !library::walk_root(root_text + "\\\xff", not_utf8));
}

void check_links(const std::wstring& work) {
  const std::wstring links = work + L"\\links";
  const DWORD attributes = GetFileAttributesW((links + L"\\folder-link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    skip("walk: links to folders are not followed", "no folder link to be had here");
    return;
  }
  walk_record walk;
  const std::string root = utf8(links);
  std::string root_forward = root;
  std::replace(root_forward.begin(), root_forward.end(), '\\', '/');
  library::walk_root(root, walk);
  report("walk: links to folders are not followed",
         walk.pdfs == std::vector<std::string>{root_forward + "/target/inner.pdf"},
         join(walk.pdfs));
  walk_record through;
  library::walk_root(root + "\\folder-link", through);
  report("walk: a root that is a link to a folder is followed",
         through.pdfs == std::vector<std::string>{root_forward + "/folder-link/inner.pdf"},
         join(through.pdfs));
}

void check_replace_file(const std::wstring& work) {
  const std::wstring folder = work + L"\\" + data_name;
  make_folder(folder);
  const std::wstring target = folder + L"\\" + shalom + L".json";
  make_file(target, "old content");
  const fs::path target_path(target);
  const std::string content = "{\"n\": \"\\u05e9\"}";
  velmora::os::replace_file(target_path, content, fs::path(folder));
  report("replace_file: an existing file with a Hebrew name is replaced",
         read_all(target) == content);

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  report("replace_file: no temporary file is left behind",
         names == std::vector<std::wstring>{shalom + L".json"});

  // Another reader holds the file for a moment, as the tree file reader or a virus scanner may.
  const HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::wstring probe = folder + L"\\probe.tmp";
  make_file(probe, "probe");
  const bool blocked = MoveFileExW(probe.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0;
  if (!blocked) {
    CloseHandle(holder);
    skip("replace_file: waits out a reader holding the old file",
         "this system replaces a file that is being read at once");
  } else {
    DeleteFileW(probe.c_str());
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      CloseHandle(holder);
    });
    try {
      velmora::os::replace_file(target_path, "third", fs::path(folder));
    } catch (...) {
      release.join();
      throw;
    }
    release.join();
    report("replace_file: waits out a reader holding the old file", read_all(target) == "third");
  }

  bool threw = false;
  try {
    velmora::os::replace_file(target_path, "lost", fs::path(folder + L"\\missing"));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  report("replace_file: a missing temporary folder fails and keeps the old file",
         threw && read_all(target) != "lost");
}

void check_leftover_temporaries(const std::wstring& work) {
  const std::wstring folder = work + L"\\leftovers";
  make_folder(folder);
  // No process has an id this large: its writer has ended.
  const std::wstring ended = folder + L"\\.config.json.velmora-partial-4294967280-0";
  const std::wstring own = folder + L"\\." + shalom + L".json.velmora-partial-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-3";
  const std::wstring other = folder + L"\\config.json";
  for (const auto& name : {ended, own, other}) make_file(name, "partial");
  const std::size_t removed = velmora::os::remove_leftover_temporaries(fs::path(folder), {});
  report("leftover temporaries: those of ended writers are removed, other files kept",
         removed == 2 && !fs::exists(fs::path(ended)) && !fs::exists(fs::path(own)) &&
             fs::exists(fs::path(other)));
}

void check_tree_reader(const std::wstring& work) {
  const std::wstring folder = work + L"\\" + data_name;
  make_folder(folder);
  const fs::path tree(folder + L"\\tree.json");
  report("tree file: a missing file reads as none", !library::read_tree_file(tree));
  const std::string text = "{\"tree\": {\"name\": \"\\u05e1\", \"children\": []}, \"flat\": []}";
  velmora::os::replace_file(tree, text, fs::path(folder));
  report("tree file: read back through its wide name",
         library::read_tree_file(tree).value().at("tree").at("name") == "\xd7\xa1");
  velmora::os::replace_file(tree, "\xEF\xBB\xBF" + text, fs::path(folder));
  bool refused = false;
  try {
    library::read_tree_file(tree);
  } catch (const std::runtime_error& e) {
    refused = std::string(e.what()).find(utf8(data_name)) != std::string::npos;
  }
  report("tree file: a byte-order mark is refused, the message names the file in UTF-8", refused);
}

// Documents opened as the indexer and the document routes open them: by library path, under
// names beyond U+FFFF and at paths beyond 260 characters.
void check_documents(const std::wstring& work) {
  const std::wstring folder = work + L"\\documents " + beyond;
  make_folder(folder);
  std::wstring deep = folder;
  for (int i = 0; i < 3; ++i) {
    deep += L"\\" + std::wstring(90, static_cast<wchar_t>(L'p' + i));
    make_folder(deep);
  }
  const struct {
    const char* name;
    std::wstring file;
  } cases[] = {
      {"a name beyond U+FFFF", folder + L"\\" + beyond + L".pdf"},
      {"a path beyond 260 characters", deep + L"\\" + beyond + L" deep.pdf"},
  };
  velmora::pdf::context ctx;
  for (const auto& c : cases) {
    make_file(c.file, velmora::testing::one_line_pdf("hello windows"));
    // The library path: forward slashes, as the scan writes it.
    std::string library_path = utf8(c.file);
    std::replace(library_path.begin(), library_path.end(), '\\', '/');
    std::string text;
    try {
      const velmora::pdf::document doc = ctx.open_pdf(velmora::os::path_from_utf8(library_path));
      text = doc.page_count() == 1 ? doc.load_page(0).extract_plain_text() : "(pages)";
    } catch (const std::exception& e) {
      text = e.what();
    }
    report(std::string("documents: ") + c.name + " opens and reads",
           text.find("hello windows") != std::string::npos, velmora::text::trim_whitespace(text));
  }

  // A Chinese font that the file names without embedding it: the text the Linux build reads.
  for (const velmora::testing::chinese_line& c : velmora::testing::chinese_lines) {
    const std::wstring file = folder + L"\\chinese.pdf";
    make_file(file, velmora::testing::chinese_pdf_without_font(c.line));
    std::string text;
    try {
      text = ctx.open_pdf(fs::path(file)).load_page(0).extract_plain_text();
    } catch (const std::exception& e) {
      text = e.what();
    }
    report(std::string("documents: a CJK font it does not embed reads as on Linux: ") + c.line,
           text == c.text, text);
  }

  // The user may rename or delete a document while it is read.
  const std::wstring moved = folder + L"\\moved.pdf";
  {
    const velmora::pdf::document doc = ctx.open_pdf(fs::path(cases[0].file));
    const bool renamed = MoveFileExW(long_form(cases[0].file).c_str(), long_form(moved).c_str(), 0);
    report("documents: an open document can be renamed meanwhile",
           renamed && doc.load_page(0).extract_plain_text().find("hello") != std::string::npos);
  }

  // Another program holds a document for itself alone: the system's own words say why.
  {
    const HANDLE holder = CreateFileW(long_form(moved).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string held;
    try {
      ctx.open_pdf(fs::path(moved));
    } catch (const velmora::pdf::error& e) {
      held = e.what();
    }
    CloseHandle(holder);
    const std::string start = "cannot open " + utf8(moved) + ": ";
    report("documents: one that another program holds fails with the system's reason",
           held.starts_with(start) && held.size() > start.size() &&
               held.find_first_of("\r\n") == std::string::npos,
           held);
  }

  const std::string missing = utf8(folder) + "\\" + utf8(beyond) + " missing.pdf";
  std::string message;
  try {
    ctx.open_pdf(velmora::os::path_from_utf8(missing));
  } catch (const velmora::pdf::error& e) {
    message = e.what();
  }
  report("documents: a missing one is no regular file, named in UTF-8",
         message == "cannot open " + missing + ": not a regular file", message);
}

// What velmora.exe and the picker carry for Windows: the version of VERSION, the icon in four
// sizes, and the application manifest, parsed by the system as it would be at the start.
void check_program_resources(const std::wstring& programs) {
  for (const wchar_t* program : {L"velmora.exe", L"velmora-folder-picker.exe"}) {
    const std::wstring file = programs + L"\\" + program;
    const std::string name = utf8(program);

    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    std::string version;
    std::string product;
    if (!info.empty() &&
        GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT length = 0;
      if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(HIWORD(fixed->dwFileVersionLS));
      }
      wchar_t* text = nullptr;
      if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                         reinterpret_cast<void**>(&text), &length)) {
        product = utf8(text);
      }
    }
    report("resources: " + name + " carries the version " VELMORA_VERSION,
           version == VELMORA_VERSION && product == VELMORA_VERSION, version + " / " + product);

    const HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::vector<int> sizes;
    // The group icon 1 (resource type 14, RT_GROUP_ICON).
    if (image != nullptr) {
      if (const HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) {
        const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(image, group)));
        // A group: 6 bytes of header, then 14 bytes an image, its width first (0 for 256).
        const int count = directory[4] | (directory[5] << 8);
        for (int i = 0; i < count; ++i)
          sizes.push_back(directory[6 + 14 * i] ? directory[6 + 14 * i] : 256);
      }
      FreeLibrary(image);
    }
    report("resources: " + name + " has the page's icon at 16, 32, 48 and 256 pixels",
           sizes == std::vector<int>{16, 32, 48, 256});

    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = file.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE manifest = CreateActCtxW(&request);
    report("resources: " + name + " has a manifest the system reads",
           manifest != INVALID_HANDLE_VALUE);
    if (manifest == INVALID_HANDLE_VALUE) continue;
    const struct {
      const wchar_t* schema;
      const wchar_t* setting;
      std::wstring value;
    } settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
         L"PerMonitorV2, PerMonitor"},
        {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
    };
    for (const auto& setting : settings) {
      wchar_t value[128] = {};
      SIZE_T written = 0;
      const bool read = QueryActCtxSettingsW(0, manifest, setting.schema, setting.setting, value,
                                             128, &written) != 0;
      report("resources: " + name + "'s manifest declares " + utf8(setting.setting),
             read && value == setting.value, read ? utf8(value) : "(not declared)");
    }
    ReleaseActCtx(manifest);
  }
}

void check_free_port() {
  const int port = velmora::server::get_free_port();
  report("port probe: the system assigns a port",
         port > 0 && port < 65536 && port != velmora::server::fallback_port, std::to_string(port));
}

// The HTTP server claims its port for itself alone (SO_EXCLUSIVEADDRUSE): neither a second
// server nor a socket that asks to share addresses (SO_REUSEADDR) can bind it while it is held.
void check_port_claim() {
  velmora::server::app_context context;
  velmora::server::http_server first(context, {});
  const int port = first.bind_any_port();
  report("http server: binds a port of its own", port > 0, std::to_string(port));
  if (port <= 0) return;
  velmora::server::http_server second(context, {});
  report("http server: a second server cannot bind a held port", !second.bind(port));

  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET sharing = ::socket(AF_INET, SOCK_STREAM, 0);
  BOOL yes = TRUE;
  ::setsockopt(sharing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  const bool bound =
      ::bind(sharing, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(sharing);
  WSACleanup();
  report("http server: a socket asking to share addresses cannot take the port", !bound);
}

// The page's token on Windows: made from the system's random source, and handed by "/" to a
// program of this user (this one), whose connection the system's table names with its process.
void check_page_token(const std::wstring& work) {
  const velmora::server::page_token first;
  const velmora::server::page_token second;
  report("page token: each is new", first.set_cookie() != second.set_cookie());

  velmora::server::app_context context;
  context.locations.TEMPLATE_FOLDER = fs::path(work + L"\\templates");
  make_folder(work + L"\\templates");
  make_file(work + L"\\templates\\index.html", "<!doctype html>Velmora");
  std::vector<velmora::server::route> routes(velmora::server::route_table().begin(),
                                             velmora::server::route_table().end());
  velmora::server::http_server server(context, routes);
  const int port = server.bind_any_port();
  if (port <= 0) {
    report("page token: the server binds", false);
    return;
  }
  std::thread serving([&] { server.listen(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  std::string answer;
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(client, request.data(), static_cast<int>(request.size()), 0);
    char piece[4096];
    for (int n; (n = ::recv(client, piece, sizeof piece, 0)) > 0;) {
      answer.append(piece, static_cast<std::size_t>(n));
    }
  }
  ::closesocket(client);
  WSACleanup();
  server.stop();
  serving.join();
  const std::size_t head_end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, head_end);
  report("page token: \"/\" hands it to a program of this user",
         head.starts_with("HTTP/1.1 200") &&
             head.find("\r\nSet-Cookie: velmora_page=") != std::string::npos &&
             head.find("; HttpOnly; SameSite=Strict; Path=/") != std::string::npos,
         head);
}

// The data folder's lock in a folder with a Hebrew name: each claim opens the file anew, and
// Windows' byte-range locks count between two handles of one process as between two processes.
void check_data_folder_lock(const std::wstring& work) {
  using velmora::server::claim_data_folder;
  using outcome = velmora::server::data_folder_claim::outcome;
  const fs::path folder(work + L"\\" + data_name + L" lock");
  make_folder(folder.wstring());
  // Opened as the claims open it, sharing everything with them.
  const auto text = [file = folder.wstring() + L"\\velmora.lock"] {
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string("(cannot open)");
    char buffer[64];
    DWORD n = 0;
    const bool read = ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0;
    CloseHandle(h);
    return read ? std::string(buffer, n) : std::string("(cannot read)");
  };
  std::optional<velmora::server::data_folder_claim> first =
      claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: the first start serves", first->result == outcome::serve);
  first->lock->publish_port(43117);
  const auto second = claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: the port is read beside the held lock, a second start hands over",
         second.result == outcome::hand_over && second.running_port == 43117 && text() == "43117\n",
         std::to_string(second.running_port));
  first.reset();
  const auto next = claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: an ended run's lock is taken over and its port forgotten",
         next.result == outcome::serve && text().empty());
}

void check_executable_lookup(const std::wstring& work) {
  const std::wstring tools = work + L"\\" + books + L" tools";
  make_folder(tools);
  make_file(tools + L"\\msedge.EXE", "MZ");
  const std::string search = utf8(work) + "\\nothing;;" + utf8(tools);
  const auto found = velmora::server::find_executable("msedge", search, ".COM;.EXE");
  report("browser look-up: PATHEXT extensions in a Hebrew folder",
         found && velmora::os::utf8_string(*found) == utf8(tools) + "\\msedge.EXE",
         found ? velmora::os::utf8_string(*found) : "(nothing)");

  // The search path itself comes from the wide environment.
  const wchar_t* path_now = _wgetenv(L"PATH");
  const std::wstring old_path = path_now != nullptr ? path_now : L"";
  // The C library's copy of the environment, which the look-up reads.
  _wputenv_s(L"PATH", tools.c_str());
  const auto browser = velmora::server::find_browser();
  _wputenv_s(L"PATH", old_path.c_str());
  report("browser look-up: PATH read as UTF-8",
         browser && velmora::os::utf8_string(*browser).starts_with(utf8(tools)),
         browser ? velmora::os::utf8_string(*browser) : "(nothing)");
}

void check_folder_picker(const fs::path& fake_picker) {
  const auto run = [&](const wchar_t* mode) {
    SetEnvironmentVariableW(L"VELMORA_FAKE_PICKER", mode);
    return velmora::settings::run_folder_picker(fake_picker);
  };
  const auto hebrew = run(L"hebrew");
  report("folder picker: a Hebrew folder comes back with forward slashes",
         hebrew == "C:/" + utf8(books) + "/\xd7\x97\xd7\x93\xd7\xa9", hebrew.value_or("(cancel)"));
  report("folder picker: only whitespace is a cancel", !run(L"spaces").has_value());
  report("folder picker: exit status 1 after a path is a cancel", !run(L"failed").has_value());
  const auto long_answer = run(L"long");
  report("folder picker: output larger than a pipe holds is read whole",
         long_answer && long_answer->size() == 200003);
  const auto console = run(L"console");
  report("folder picker: started without a console window", console == "none",
         console.value_or("(cancel)"));
  report("folder picker: a picker that cannot be started is a cancel",
         !velmora::settings::run_folder_picker(fake_picker.parent_path() / "missing.exe"));
  SetEnvironmentVariableW(L"VELMORA_FAKE_PICKER", nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: windows_checks.exe WORK_FOLDER FAKE_PICKER PROGRAM_FOLDER\n");
    return 2;
  }
  const std::wstring work = argv[1];
  group("text", check_text);
  group("walk", check_system_paths);
  group("walk", [&] { check_walk(work); });
  group("roots", check_root_rules);
  group("roots in two spellings", [&] { check_one_root_in_two_spellings(work); });
  group("busy files", [&] { check_busy_file(work); });
  group("watch", [&] { check_folder_events(work); });
  group("walk links", [&] { check_links(work); });
  group("network walk", [&] { check_network_walk(work); });
  group("replace_file", [&] { check_replace_file(work); });
  group("leftover temporaries", [&] { check_leftover_temporaries(work); });
  group("tree file", [&] { check_tree_reader(work); });
  group("documents", [&] { check_documents(work); });
  group("resources", [&] { check_program_resources(argv[3]); });
  group("port probe", check_free_port);
  group("http server", check_port_claim);
  group("page token", [&] { check_page_token(work); });
  group("data folder lock", [&] { check_data_folder_lock(work); });
  group("browser look-up", [&] { check_executable_lookup(work); });
  group("folder picker", [&] { check_folder_picker(fs::path(argv[2])); });
  std::printf("windows checks: %s (%d failed)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}

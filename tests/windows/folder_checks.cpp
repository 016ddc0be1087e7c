// The Windows checks of texts and system paths, the rules of roots, busy files, folder events
// and the walks (local, network, through links).

#include "windows/windows_check_support.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "os/path_text.hpp"
#include "os/system_path.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "text/text_rules.hpp"
#include "watch/folder_events.hpp"

namespace windows_checks {

using velmora::json;
namespace library = velmora::library;
namespace schema = velmora::schema;
namespace fs = std::filesystem;

// The conversions return optionals, and an empty one compares unequal to any text. A failed
// conversion therefore shows as a failed report and not as an exception.
void check_text() {
  const std::string shalom_utf8 = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
  report("text: Hebrew to UTF-16 and back", velmora::os::to_wide(shalom_utf8) == shalom &&
                                                velmora::os::from_wide(shalom) == shalom_utf8);
  // The byte ff occurs nowhere in valid UTF-8, so the whole text is refused, the good letter
  // before it included.
  report("text: invalid UTF-8 has no UTF-16 form", !velmora::os::to_wide("a\xff").has_value());
  report("text: an unpaired surrogate has no UTF-8 form",
         !velmora::os::from_wide(std::wstring(L"a\xd800")).has_value());
  report("text: a path's text is UTF-8",
         velmora::os::utf8_string(fs::path(L"C:\\" + books)) == "C:\\" + utf8(books));
  const std::string astral = "\xf0\x9f\x93\x9a";  // U+1F4DA, a surrogate pair in UTF-16
  // The size pins the form as well as the content: four bytes of UTF-8 must become two UTF-16
  // units.
  report("text: a character beyond U+FFFF round-trips",
         velmora::os::from_wide(wide(astral)) == astral && wide(astral).size() == 2);
}

void check_system_paths() {
  // A bare "C:" must gain its backslash, because Windows reads it as the current folder of that
  // drive. Relative paths, and rooted ones without a drive, only have their slashes turned. A text
  // that already starts with //?/ or //./ must not get a second prefix.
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
    // An empty result differs from every expected path too, so a refused path lands in the detail
    // like a wrong one. The loop goes on after a mismatch, and one run names them all.
    if (velmora::os::system_path(c.folder) != c.system) {
      all = false;
      detail += c.folder + " ";
    }
  }
  report("system paths: \\\\?\\ on drives and \\\\?\\UNC\\ on shares only", all, detail);
  // The same expected path is reached from UTF-8 text and from a wide path, so the two overloads
  // must agree.
  const std::wstring beyond_path = L"C:\\" + beyond + L"\\" + beyond + L".pdf";
  report("system paths: characters beyond U+FFFF as surrogate pairs",
         velmora::os::system_path("C:/" + utf8(beyond) + "/" + utf8(beyond) + ".pdf") ==
                 L"\\\\?\\" + beyond_path &&
             velmora::os::system_path(fs::path(beyond_path)) == L"\\\\?\\" + beyond_path);
  report("system paths: a path as the program holds it",
         velmora::os::system_path(fs::path(L"//server/share/" + books)) ==
                 L"\\\\?\\UNC\\server\\share\\" + books &&
             velmora::os::system_path(fs::path(L"static\\app.js")) == L"static\\app.js");
  // The length 6 is given because a string built from the literal alone would stop at the NUL and
  // become the valid path "C:/a".
  report("system paths: a text that is not UTF-8 or holds a NUL has none",
         !velmora::os::system_path("C:/\xff").has_value() &&
             !velmora::os::system_path(std::string("C:/a\0b", 6)).has_value());
}

// Roots as a Windows user writes them: drive letters, backslashes, network roots.
void check_root_rules() {
  // A trailing separator goes, except after a drive, where "D:/" and "C:" stay apart. The drive
  // letter keeps its case. Two leading slashes mark a network root, and ".." cannot climb above
  // its share. Three leading slashes are no network root and shrink to one.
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
  // The root's two slashes must survive the joining. A file lying directly in the share is
  // labelled with the share's name, not the server's.
  report("roots: library paths below a network root",
         library::join_library_path(library::normalise_root("\\\\server\\share"), "a.pdf") ==
                 "//server/share/a.pdf" &&
             velmora::text::folder_label("//server/share/a.pdf") == "share");
}

// Two spellings of one folder, in letter case and trailing separator, are one root as Windows
// compares paths: a scan gives each file one library path, in the first spelling's form.
void check_one_root_in_two_spellings(const std::wstring& work) {
  // The result has one entry for each root given, in the same order. The second takes over the
  // spelling of the first. "D:/Books" stays as written: it differs from the first only in its
  // slashes, which normalise_root makes alike anyway.
  const std::vector<std::string> walked =
      library::roots_as_walked({"D:\\Books", "d:\\books\\", "E:\\Books", "D:/Books"});
  report("roots: one folder in two letter cases is one root",
         walked == std::vector<std::string>{"D:\\Books", "D:\\Books", "E:\\Books", "D:/Books"},
         join(walked));
  // The pair differs in the case of the drive letter, of the umlaut and of the letters after it,
  // so a comparison that folds only ASCII would fail.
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
  // The unsigned char parameter matters for Hebrew or other bytes above 127: as plain chars they
  // could be negative, which std::tolower does not accept.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The roots come from a callback that refers to the local strings, so those must outlive the
  // scan. It returns the same folder twice, once in lower case with a trailing backslash.
  library::scan_inputs inputs{data / "library.db", data / "tree.json", data, [&] {
                                return std::vector<std::string>{utf8(root), lower + "\\"};
                              }};
  inputs.folder_pause = {};
  library::scan_status status;
  status.begin_scan();
  const library::scan_outcome outcome = library::file_scan_worker(inputs, status);
  // Walked as two separate folders, one.pdf would be found under two library paths and the count
  // would be 2.
  report("roots: a scan of two spellings of one root finds each file once",
         outcome.finished && outcome.files_found == 1,
         outcome.error + " found " + std::to_string(outcome.files_found));
}

// A file that another program holds without sharing is held from reading, and MuPDF's opening
// of it says so (busy), so that it is read again later instead of marked damaged.
void check_busy_file(const std::wstring& work) {
  const std::wstring path = work + L"\\held.pdf";
  make_file(path);
  // With a share mode of 0 every further open of the file fails until this handle is closed.
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without the hold, the checks below would say nothing about busy files, so the run stops here.
  if (held == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + utf8(path));
  const bool seen_held = velmora::os::held_from_reading(fs::path(path));
  // Starting from another cause makes the check fail if the opening succeeds and nothing is
  // thrown.
  velmora::pdf::error::cause cause = velmora::pdf::error::cause::mupdf_failure;
  try {
    velmora::pdf::context ctx;
    ctx.open_pdf(fs::path(path));
  } catch (const velmora::pdf::error& e) {
    cause = e.why();
  }
  // Both observations are made by now. The last report needs the handle closed, as it asks whether
  // the same file has become readable again.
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
  // The position in this list is the number a change carries: 0 for the root and 1 for the marker
  // folder.
  const std::vector<watch::root_watch> watches =
      events.sync({library::normalise_root(utf8(root)), library::normalise_root(utf8(marker))});
  // The two watched folders are the root itself and the one folder made below it.
  report("watch: a root is watched with the folders below it",
         watches.size() == 2 && watches[0].present && watches[0].watched_folders == 2,
         std::to_string(watches.empty() ? -1 : watches[0].watched_folders));
  int marks = 0;
  // Everything reported for the root until the marker folder reports a change.
  const auto until_marker = [&] {
    // Each marker needs a new name, since making a folder that is already there would change
    // nothing and report nothing.
    make_folder(marker + L"\\m" + std::to_wstring(++marks));
    std::vector<std::string> kinds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each wait lasts a second at most, so the deadline is looked at again even when nothing is
      // reported.
      for (const watch::folder_change& change : events.wait(std::chrono::seconds(1))) {
        if (change.root == 1) return kinds;
        // Repeats are kept, so a comparison with a list of one kind also demands that the step was
        // reported just once.
        kinds.push_back(change.kind == watch::change_kind::pdf         ? "pdf"
                        : change.kind == watch::change_kind::folder    ? "folder"
                        : change.kind == watch::change_kind::root_gone ? "root_gone"
                                                                       : "lost");
      }
    }
    // This entry makes a timeout fail even the check that expects no report at all.
    kinds.push_back("(no marker)");
    return kinds;
  };
  // The PDF goes into the subfolder, not the root itself, so its report shows that folders below
  // are watched as well.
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
  // RemoveDirectoryW takes only empty folders, hence the files first, then the subfolders, and the
  // root last. The call stands before "&& removed" so that it is made for every folder, even after
  // one has failed.
  bool removed = true;
  for (const std::wstring& folder : {root + L"\\" + books, root + L"\\" + book, root})
    removed = RemoveDirectoryW(folder.c_str()) && removed;
  seen = until_marker();
  // Whether the root was reported gone only goes into the detail, because the systems differ in
  // this. The check itself is that the folder is away after the next sync.
  const bool told = std::find(seen.begin(), seen.end(), "root_gone") != seen.end();
  // Syncing without the root makes the watcher let go of it. From here on the marker is number 0,
  // so until_marker, which looks for number 1, can no longer be used.
  events.sync({library::normalise_root(utf8(marker))});
  report("watch: a root removed is away once the watch lets go of it",
         removed && !library::root_present(utf8(root)), join(seen) + (told ? " (told)" : ""));
  // The folder has to exist again before the sync looks for it, which the order of the two
  // operands ensures.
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
  // The variable is tested first, since without it the share's name has no server in it.
  // Everything below may then use the server's name without asking again.
  if (server == nullptr || GetFileAttributesW(share.c_str()) == INVALID_FILE_ATTRIBUTES) {
    skip("walk: a network root", "no network share to be had here");
    return;
  }
  const std::string root_text = "//" + utf8(server) + "/share";
  // The files are made through the local folder and walked through the share, so the check holds
  // only when both lead to the same place.
  const std::wstring target = work + L"\\unc-share";
  make_folder(target);
  make_folder(target + L"\\" + books);
  make_file(target + L"\\" + books + L"\\" + shalom + L".pdf");
  walk_record walk;
  // The root is given with backslashes and a trailing one, and must come back in the library's
  // form with forward slashes.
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
  // Only the first two are PDFs by their ending. The others hold .pdf inside a longer ending or
  // not at all, and must not be listed.
  for (const wchar_t* name : {L"a.PDF", L"b.Pdf", L"c.pdf.bak", L"d.pdfx", L"notes.txt"}) {
    make_file(root + L"\\" + name);
  }
  make_file(root + L"\\" + shalom + L".pdf");
  make_folder(root + L"\\" + books);
  make_file(root + L"\\" + books + L"\\" + book + L".pdf");
  make_folder(root + L"\\" + books + L"\\sub");
  make_file(root + L"\\" + books + L"\\sub\\inner.pdf");
  // A folder whose name ends in .pdf must be entered like any other and not be listed as a
  // document itself.
  make_folder(root + L"\\e.pdf");
  make_file(root + L"\\e.pdf\\inside.pdf");
  make_folder(root + L"\\empty");
  make_folder(root + L"\\" + beyond);
  make_file(root + L"\\" + beyond + L"\\" + beyond + L".pdf");
  // A path far beyond the 260 characters that the system takes without the \\?\ prefix.
  std::wstring deep = root + L"\\deep";
  make_folder(deep);
  // Four levels of a separator and 100 letters add 404 characters to the path. The letters run
  // from k to n, so every level has a name of its own.
  for (int i = 0; i < 4; ++i) {
    deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'k' + i));
    make_folder(deep);
  }
  make_file(deep + L"\\deep.pdf");
  // The fraction counts steps of 100 nanoseconds, so 1,234,567 of them are the 0.1234567 seconds
  // expected further down.
  set_time(root + L"\\a.PDF", 1'600'000'000, 1'234'567);

  const std::string root_text = utf8(root);
  std::string root_forward = root_text;
  std::replace(root_forward.begin(), root_forward.end(), '\\', '/');

  walk_record walk;
  const std::optional<std::string> walked = library::walk_root(root_text + "\\", walk);
  report("walk: the root comes back normalised", walked == root_forward,
         walked.value_or("(nothing)"));

  // This comparison is unsorted and so checks the order of the walk. The one after it sorts both
  // sides against names written out by hand, and checks which files are found and how they are
  // spelled.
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

  // The eleven are the root, the five other folders directly in it (books, e.pdf, empty, beyond
  // and deep), sub, and the four long names below deep. The root must come first.
  report("walk: every folder reached is reported once, empty ones included",
         walk.folders.size() == 11 && walk.folders.front() == root_forward &&
             std::find(walk.folders.begin(), walk.folders.end(), root_forward + "/empty") !=
                 walk.folders.end(),
         join(walk.folders));

  const double time = walk.time_of(root_forward + "/a.PDF");
  // A double near 1.6 billion moves in steps of about 0.00000024, too coarse for the seventh
  // decimal, so the comparison allows a millionth of a second.
  report("walk: modification time in seconds since the Unix epoch, fractions included",
         std::fabs(time - 1'600'000'000.1234567) < 1e-6, velmora::json_form::format_double(time));
  // This walk gets the root without its trailing backslash, and the time must match exactly, with
  // no tolerance.
  walk_record again;
  library::walk_root(root_text, again);
  report("walk: the same time on every reading", again.time_of(root_forward + "/a.PDF") == time);

  // Other spellings of the root give the same library paths.
  std::string spelled = root_forward;
  // Position 2 lies just behind the drive's colon, so "C:/x" becomes "C:/.//x". Together with the
  // slashes added at the end, this tries dots and doubled separators at once.
  spelled.insert(2, "/./");
  walk_record respelled;
  library::walk_root(spelled + "//", respelled);
  report("walk: spellings of one root give the same library paths", respelled.pdfs == walk.pdfs);

  walk_record missing;
  // A missing root gives no value at all, while a root that is a file, checked next, gives a value
  // but no folders. A caller can tell the two apart by that.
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
  // The links folder is not made here but has to be there already. The first test must come before
  // the second: INVALID_FILE_ATTRIBUTES has all bits set and would pass for a link.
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
  // The folder behind the link also lies in the root as "target". Were the link followed,
  // inner.pdf would be listed a second time under folder-link.
  report("walk: links to folders are not followed",
         walk.pdfs == std::vector<std::string>{root_forward + "/target/inner.pdf"},
         join(walk.pdfs));
  walk_record through;
  // The paths keep the name of the link the user chose as root and do not change to the name of
  // its target.
  library::walk_root(root + "\\folder-link", through);
  report("walk: a root that is a link to a folder is followed",
         through.pdfs == std::vector<std::string>{root_forward + "/folder-link/inner.pdf"},
         join(through.pdfs));
}

}  // namespace windows_checks

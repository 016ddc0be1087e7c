// The Windows checks of whole-file replacement and the leftovers of writers, the tree file
// reader, and documents opened under wide and long names.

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
#include "library/library_tree.hpp"
#include "os/file_replacement.hpp"
#include "os/path_text.hpp"
#include "os/system_path.hpp"
#include "pdf/mupdf.hpp"
#include "support/pdf_objects.hpp"
#include "text/text_rules.hpp"

namespace windows_checks {

using velmora::json;
namespace library = velmora::library;
namespace fs = std::filesystem;

// The steps share one target file and build on each other. It holds "old content", then the JSON
// text, then either "third" or "probe", depending on whether an open reader blocks a replacement
// on this system. That is why the last report only asks that the content is not "lost".
void check_replace_file(const std::wstring& work) {
  const std::wstring folder = work + L"\\" + data_name;
  make_folder(folder);
  const std::wstring target = folder + L"\\" + shalom + L".json";
  make_file(target, "old content");
  const fs::path target_path(target);
  // The backslash is doubled, so the file gets the six ASCII characters of a JSON escape and not
  // the Hebrew letter itself.
  const std::string content = "{\"n\": \"\\u05e9\"}";
  velmora::os::replace_file(target_path, content, fs::path(folder));
  report("replace_file: an existing file with a Hebrew name is replaced",
         read_all(target) == content);

  // The whole folder is listed and compared, so a leftover under any name fails the check, not
  // just one with a known pattern.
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
  // The probe finds out whether this system refuses to replace a file that is open, even though
  // the holder shares deletion. If the move succeeds there is nothing to wait out, and the target
  // then holds "probe".
  const std::wstring probe = folder + L"\\probe.tmp";
  make_file(probe, "probe");
  const bool blocked = MoveFileExW(probe.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0;
  if (!blocked) {
    CloseHandle(holder);
    skip("replace_file: waits out a reader holding the old file",
         "this system replaces a file that is being read at once");
  } else {
    // A refused move leaves the probe where it was, while a successful one uses it up, so only
    // this branch has to delete it.
    DeleteFileW(probe.c_str());
    // This thread owns closing the handle from here on. The replacement starts while the file is
    // still held, so it can succeed only by trying again until the 200 ms are over.
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      CloseHandle(holder);
    });
    try {
      velmora::os::replace_file(target_path, "third", fs::path(folder));
    } catch (...) {
      // Destroying a thread that was not joined ends the whole process, so it is joined before the
      // exception travels on.
      release.join();
      throw;
    }
    release.join();
    report("replace_file: waits out a reader holding the old file", read_all(target) == "third");
  }

  bool threw = false;
  try {
    // The third argument is the folder for the temporary file. It does not exist here, so the
    // failure has to come before the target is touched.
    velmora::os::replace_file(target_path, "lost", fs::path(folder + L"\\missing"));
  } catch (const std::runtime_error&) {
    threw = true;
  }
  report("replace_file: a missing temporary folder fails and keeps the old file",
         threw && read_all(target) != "lost");
}

// Three files are made and two must go. Checking the count together with each file's presence
// shows both that the right ones went and that the returned number is true.
void check_leftover_temporaries(const std::wstring& work) {
  const std::wstring folder = work + L"\\leftovers";
  make_folder(folder);
  // No process has an id this large: its writer has ended.
  const std::wstring ended = folder + L"\\.config.json.velmora-partial-4294967280-0";
  // This name carries the id of the running process, so a test for ended processes alone would
  // keep it. The expected count of 2 requires that it is removed too.
  const std::wstring own = folder + L"\\." + shalom + L".json.velmora-partial-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-3";
  const std::wstring other = folder + L"\\config.json";
  for (const auto& name : {ended, own, other}) make_file(name, "partial");
  const std::size_t removed = velmora::os::remove_leftover_temporaries(fs::path(folder), {});
  report("leftover temporaries: those of ended writers are removed, other files kept",
         removed == 2 && !fs::exists(fs::path(ended)) && !fs::exists(fs::path(own)) &&
             fs::exists(fs::path(other)));
}

// The order matters: the first report needs a folder in which tree.json was not yet written, and
// the later steps then replace that same file.
void check_tree_reader(const std::wstring& work) {
  const std::wstring folder = work + L"\\" + data_name;
  make_folder(folder);
  const fs::path tree(folder + L"\\tree.json");
  report("tree file: a missing file reads as none", !library::read_tree_file(tree));
  // The name is an escape in the file, so reading it back as the two bytes d7 a1 also shows that
  // the reader decodes it to UTF-8.
  const std::string text = "{\"tree\": {\"name\": \"\\u05e1\", \"children\": []}, \"flat\": []}";
  velmora::os::replace_file(tree, text, fs::path(folder));
  report("tree file: read back through its wide name",
         library::read_tree_file(tree).value().at("tree").at("name") == "\xd7\xa1");
  // The text after the mark is the one just read without trouble, so only the three bytes of the
  // mark can cause the refusal.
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
  // Each turn adds a separator and 90 letters, 273 characters in all, so the path passes 260
  // however short the work folder is. Every level is made before the next one.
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
      // The error's words take the place of the page text: the search below then fails and the
      // report shows the reason.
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
      // The document is a temporary that is gone at the end of the statement, before the next turn
      // writes chinese.pdf again.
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
    // The page is loaded only after the rename, so the open document must go on reading. The file
    // keeps its new name, which the next block uses.
    const bool renamed = MoveFileExW(long_form(cases[0].file).c_str(), long_form(moved).c_str(), 0);
    report("documents: an open document can be renamed meanwhile",
           renamed && doc.load_page(0).extract_plain_text().find("hello") != std::string::npos);
  }

  // Another program holds a document for itself alone: the system's own words say why.
  {
    // A share mode of 0 refuses every other open until the handle is closed.
    const HANDLE holder = CreateFileW(long_form(moved).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string held;
    try {
      ctx.open_pdf(fs::path(moved));
    } catch (const velmora::pdf::error& e) {
      held = e.what();
    }
    CloseHandle(holder);
    // Something must follow the prefix, and it must stay on one line: Windows ends its own message
    // texts with a line break, which would otherwise show up here.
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

}  // namespace windows_checks

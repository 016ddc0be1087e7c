// What the Windows checks share: the PASS/FAIL/SKIP lines and their count, files and folders
// made by their wide names (long ones too), and the Hebrew and beyond-U+FFFF names they use.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/folder_walk.hpp"

namespace windows_checks {

// Failures reported so far.
extern int failures;

void report(const std::string& name, bool passed, const std::string& detail = {});
void skip(const std::string& name, const std::string& why);
// Runs one group of checks; an exception in it counts as its failure.
void group(const std::string& name, const std::function<void()>& body);

std::string utf8(const std::wstring& text);
std::wstring wide(std::string_view text);
std::string join(const std::vector<std::string>& items);

// Names with "\\?\" so that long paths can be made too.
std::wstring long_form(const std::wstring& path);
void make_folder(const std::wstring& path);
void make_file(const std::wstring& path, std::string_view content = "%PDF-1.4\n");
std::string read_all(const std::wstring& path);
// Sets a file's modification time to `seconds` after the Unix epoch plus `ticks` of 100 ns.
void set_time(const std::wstring& path, std::int64_t seconds, std::int64_t ticks);

// What a walk reported.
struct walk_record final : velmora::library::folder_visitor {
  std::vector<std::string> pdfs;  // library paths in walk order
  std::vector<double> times;
  std::vector<std::string> folders;
  void pdf_found(const std::string& folder_path, const std::string& name, double mod_time) override;
  void folder_done(const std::string& folder_path) override { folders.push_back(folder_path); }
  double time_of(const std::string& path) const;
};

// The walk order worked out apart from the walk, with the plain FindFirstFileW: each folder's
// PDFs in listing order, then each of its subfolders that is not a link, in listing order.
void expected_walk(const std::wstring& folder, const std::string& library_path,
                   std::vector<std::string>& out);

// "שלום", "ספרים", "ספר" and "נתונים" in UTF-16.
inline const std::wstring shalom = L"\u05e9\u05dc\u05d5\u05dd";
inline const std::wstring books = L"\u05e1\u05e4\u05e8\u05d9\u05dd";
inline const std::wstring book = L"\u05e1\u05e4\u05e8";
inline const std::wstring data_name = L"\u05e0\u05ea\u05d5\u05e0\u05d9\u05dd";
// "𝔘 📚" (U+1D518, U+1F4DA): characters beyond U+FFFF, two UTF-16 units each.
inline const std::wstring beyond = L"\U0001D518 \U0001F4DA";

// The checks, by what they run.
// Texts, system paths, roots, busy files, folder events and walks (folder_checks.cpp).
void check_text();
void check_system_paths();
void check_root_rules();
void check_one_root_in_two_spellings(const std::wstring& work);
void check_busy_file(const std::wstring& work);
void check_folder_events(const std::wstring& work);
void check_network_walk(const std::wstring& work);
void check_walk(const std::wstring& work);
void check_links(const std::wstring& work);
// Files replaced and left over, the tree file, documents (file_checks.cpp).
void check_replace_file(const std::wstring& work);
void check_leftover_temporaries(const std::wstring& work);
void check_tree_reader(const std::wstring& work);
void check_documents(const std::wstring& work);
// The programs, the port, the page token, the data folder's lock, look-ups and the picker
// (program_checks.cpp).
void check_program_resources(const std::wstring& programs);
void check_free_port();
void check_port_claim();
void check_page_token(const std::wstring& work);
void check_data_folder_lock(const std::wstring& work);
void check_executable_lookup(const std::wstring& work);
void check_folder_picker(const std::filesystem::path& fake_picker);

}  // namespace windows_checks

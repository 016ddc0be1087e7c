#pragma once
// Scanned pages: pages without text of their own on which an image covers most of the page.
// Reading finds them and records them as waiting; text recognition reads them later, in a pass
// of its own, and stores their text in `pages` like any page text, with the words' boxes kept
// beside it (table `scanned_pages`) for highlighting.
//
// A page's row remembers the modification time of the file it was found in. Reading the same
// file again (after a reset, say) keeps what recognition already did for it, as long as that
// time is unchanged; a changed file starts afresh.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "indexing/page_rows.hpp"
#include "pdf/mupdf.hpp"
#include "recognised/recognised_words.hpp"

namespace velmora::indexing {

// The part of a page's area under images from which a page without text counts as a scan. A
// page scanned with margins or a little skewed, or photographed with the edge of its neighbour,
// is still covered well past half; a page showing one figure and nothing else mostly is not.
constexpr double scan_image_share = 0.5;

// True for a page without text whose images make it a scan.
inline bool looks_scanned(const pdf::image_cover& cover) { return cover.share >= scan_image_share; }

// Stored in `scanned_pages.state`.
enum class scan_state : int { waiting = 0, recognised = 1, failed = 2, not_a_scan = 3 };

// Inside the transaction that writes a file's page rows, after its earlier rows were removed:
// records `pages` (numbers from 1) as the file's scanned pages, read at `mod_time`. A page
// already handled at the same time keeps its state and words, and a recognised one has its text
// stored in `pages` again through `rows`; every other page waits. Earlier rows of the file's
// other pages go. Throws db::db_error.
void record_scanned_pages(db::connection& conn, page_row_writer& rows, std::int64_t file_id,
                          std::optional<double> mod_time, const std::vector<int>& pages);

struct waiting_page {
  std::int64_t file_id = 0;
  int page_number = 0;
  std::optional<double> mod_time;
  std::string path;      // the library path
  std::string filename;  // as `files` holds it
};

// Up to `limit` waiting pages that come after (file_id, page_number) in that order, of files
// that are indexed and still have the time at which the page was found. Reading only.
std::vector<waiting_page> waiting_pages_after(db::connection& conn, std::int64_t file_id,
                                              int page_number, int limit);

struct page_recognition {
  waiting_page page;
  scan_state state = scan_state::recognised;
  std::vector<recognised::word> words;  // for a recognised page
};

// Stores results in one write transaction ("BEGIN IMMEDIATE"). A result counts only while its
// page is still waiting with the same time and its file is indexed at that time; a file read
// again or changed meanwhile makes it stale, and it is passed over. A recognised page's text
// goes to `pages` under the indexer's text rule (none when too short), its words beside it.
// Returns how many results were stored. Throws db::db_error; nothing is stored then.
int store_recognitions(db::connection& conn, const std::vector<page_recognition>& results);

struct scan_counts {
  std::int64_t waiting = 0;
  std::int64_t recognised = 0;
  std::int64_t failed = 0;
  std::int64_t not_a_scan = 0;
  std::int64_t total() const { return waiting + recognised + failed + not_a_scan; }
  std::int64_t done() const { return total() - waiting; }
};

// The scanned pages of the library by state. Reading only.
scan_counts count_scanned_pages(db::connection& conn);

// The words of the recognised pages of the library file `path` (only of page `only_page` when
// given), by page number, as long as the file still has the time they were read at. A stored
// value that does not decode counts as no words. Reading only.
std::map<int, std::vector<recognised::word>> recognised_words_of(
    db::connection& conn, std::string_view path, std::optional<int> only_page = std::nullopt);

// The same with a connection of its own to the library at `db_path`.
std::map<int, std::vector<recognised::word>> recognised_words_of(
    const std::filesystem::path& db_path, std::string_view path,
    std::optional<int> only_page = std::nullopt);

}  // namespace velmora::indexing

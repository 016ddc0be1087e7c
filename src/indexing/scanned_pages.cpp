/*
 * Keeps a row for each scanned page from its discovery to its recognition, and feeds the
 * recognised text into the page rows. Recording a file replaces its rows, waiting pages are then
 * handed out in batches, and results come back to be checked and stored; the stored words can
 * afterwards be read for one file. What ties these steps together is the modification time: a row
 * is used only while its time equals the one that `files` holds, so work on an older state of a
 * file falls away by itself.
 */
#include "indexing/scanned_pages.hpp"

#include "indexing/document_reading.hpp"

namespace velmora::indexing {

namespace {

constexpr std::string_view file_scanned_pages =
    "SELECT page_num, mod_time, state, words FROM scanned_pages WHERE file_id=?";
constexpr std::string_view delete_file_scanned_pages = "DELETE FROM scanned_pages WHERE file_id=?";
constexpr std::string_view insert_scanned_page =
    "INSERT INTO scanned_pages (file_id, page_num, mod_time, state, words) VALUES (?, ?, ?, ?, ?)";

// Keyed by (file_id, page_num), the table's own order.
constexpr std::string_view next_waiting_pages =
    "SELECT s.file_id, s.page_num, s.mod_time, f.path, f.filename FROM scanned_pages s "
    "JOIN files f ON f.id = s.file_id "
    "WHERE (s.file_id, s.page_num) > (?, ?) AND s.state = 0 AND f.scanned = 1 "
    "AND f.mod_time IS s.mod_time ORDER BY s.file_id, s.page_num LIMIT ?";
// Times are compared with IS because a missing time is null, and with = a null never equals a
// null: such a page could never be stored.
constexpr std::string_view still_waiting =
    "SELECT 1 FROM scanned_pages s JOIN files f ON f.id = s.file_id "
    "WHERE s.file_id = ? AND s.page_num = ? AND s.state = 0 AND s.mod_time IS ? "
    "AND f.scanned = 1 AND f.mod_time IS ?";
constexpr std::string_view store_result =
    "UPDATE scanned_pages SET state=?, words=? WHERE file_id=? AND page_num=?";

constexpr std::string_view count_by_state =
    "SELECT state, count(*) FROM scanned_pages GROUP BY state";

// The page number is bound twice: when both are null the first test lets every page through,
// otherwise the second picks the one page.
constexpr std::string_view words_of_file =
    "SELECT s.page_num, s.words FROM scanned_pages s JOIN files f ON f.id = s.file_id "
    "WHERE f.path = ? AND s.state = 1 AND s.mod_time IS f.mod_time "
    "AND (? IS NULL OR s.page_num = ?) ORDER BY s.page_num";

void bind_time(db::statement& st, int index, std::optional<double> time) {
  if (time) st.bind(index, *time);
  else st.bind_null(index);
}

// Null has to stay apart from 0, which is what SQLite gives for a null read as a double; otherwise
// a missing time would equal a real time of 0.
std::optional<double> column_time(const db::statement& st, int index) {
  if (st.column_is_null(index)) return std::nullopt;
  return st.column_double(index);
}

// A copy of a row, held in memory because the table's rows are deleted before the new ones are
// written.
struct earlier_row {
  std::optional<double> mod_time;
  int state;
  std::string words;
};

// The page's text as `pages` stores it; empty when the words make too short a text.
std::string text_of(const std::vector<recognised::word>& words) {
  return page_text_of(recognised::page_text(words));
}

}  // namespace

// Reads the old rows, deletes them all, then inserts one row per page. With rows for pages 2
// (recognised) and 5 (failed) at an unchanged time and `pages` = {2, 7}, page 2 keeps its words, 7
// waits and 5 is gone.
void record_scanned_pages(db::connection& conn, page_row_writer& rows, std::int64_t file_id,
                          std::optional<double> mod_time, const std::vector<int>& pages) {
  std::map<int, earlier_row> earlier;
  {
    auto read = conn.prepare(file_scanned_pages);
    read.bind(1, file_id);
    while (read.step()) {
      earlier[static_cast<int>(read.column_int64(0))] = {
          column_time(read, 1), static_cast<int>(read.column_int64(2)), read.column_blob(3)};
    }
  }
  conn.prepare(delete_file_scanned_pages).bind(1, file_id).run();
  auto insert = conn.prepare(insert_scanned_page);
  for (const int page : pages) {
    insert.bind(1, file_id).bind(2, page);
    bind_time(insert, 3, mod_time);
    const auto found = earlier.find(page);
    // Two missing times count as equal, a missing and a present one do not. Failed pages and those
    // found not to be scans are kept too, so they are not tried again while the file is unchanged.
    const bool kept = found != earlier.end() && found->second.mod_time == mod_time &&
                      found->second.state != static_cast<int>(scan_state::waiting);
    if (kept) {
      insert.bind(4, found->second.state);
      if (found->second.words.empty()) insert.bind_null(5);
      else insert.bind_blob(5, found->second.words);
      if (found->second.state == static_cast<int>(scan_state::recognised)) {
        try {
          // The text is built again from the stored words, since the file's page rows were removed
          // before this call.
          const std::string text = text_of(recognised::decode(found->second.words));
          if (!text.empty()) rows.insert(file_id, page, text);
        } catch (const std::runtime_error&) {
          // Words that do not decode give no text; the page keeps its state.
        }
      }
    } else {
      insert.bind(4, static_cast<int>(scan_state::waiting)).bind_null(5);
    }
    insert.run();
    // Both branches bind all five parameters, so nothing of one page carries over to the next.
    insert.reset();
  }
}

// The position moves on, not the state: passing the last page of a batch gets the next batch even
// if that page is still waiting. After (7, 3) come (7, 4) and then (8, 1).
std::vector<waiting_page> waiting_pages_after(db::connection& conn, std::int64_t file_id,
                                              int page_number, int limit) {
  std::vector<waiting_page> pages;
  auto query = conn.prepare(next_waiting_pages);
  query.bind(1, file_id).bind(2, page_number).bind(3, limit);
  while (query.step()) {
    waiting_page p;
    p.file_id = query.column_int64(0);
    p.page_number = static_cast<int>(query.column_int64(1));
    p.mod_time = column_time(query, 2);
    p.path = query.column_text(3);
    p.filename = query.column_text(4);
    pages.push_back(std::move(p));
  }
  return pages;
}

int store_recognitions(db::connection& conn, const std::vector<page_recognition>& results) {
  if (results.empty()) return 0;
  // The write lock is taken before the first check, so no other connection can change a page
  // between its check and its update.
  db::transaction writing(conn, db::transaction::kind::immediate);
  page_row_writer rows(conn);
  auto check = conn.prepare(still_waiting);
  auto store = conn.prepare(store_result);
  int stored = 0;
  for (const auto& r : results) {
    check.bind(1, r.page.file_id).bind(2, r.page.page_number);
    bind_time(check, 3, r.page.mod_time);
    bind_time(check, 4, r.page.mod_time);
    const bool current = check.step();
    // Reset before the result is looked at, because a skipped result goes straight to the next
    // round, where the statement is bound again.
    check.reset();
    // A second result for the same page is passed over here as well, once the first has moved the
    // page out of waiting.
    if (!current) continue;
    store.bind(1, static_cast<int>(r.state));
    if (r.state == scan_state::recognised) {
      store.bind_blob(2, recognised::encode(r.words));
      const std::string text = text_of(r.words);
      // A page with too little text is still stored as recognised with its words; it only gets no
      // page row.
      if (!text.empty()) rows.insert(r.page.file_id, r.page.page_number, text);
    } else {
      store.bind_null(2);
    }
    store.bind(3, r.page.file_id).bind(4, r.page.page_number).run();
    store.reset();
    ++stored;
  }
  writing.commit();
  return stored;
}

scan_counts count_scanned_pages(db::connection& conn) {
  scan_counts counts;
  auto query = conn.prepare(count_by_state);
  while (query.step()) {
    const std::int64_t n = query.column_int64(1);
    // A state outside these four matches no case and is left out of the totals.
    switch (static_cast<scan_state>(query.column_int64(0))) {
      case scan_state::waiting:
        counts.waiting += n;
        break;
      case scan_state::recognised:
        counts.recognised += n;
        break;
      case scan_state::failed:
        counts.failed += n;
        break;
      case scan_state::not_a_scan:
        counts.not_a_scan += n;
        break;
    }
  }
  return counts;
}

std::map<int, std::vector<recognised::word>> recognised_words_of(db::connection& conn,
                                                                 std::string_view path,
                                                                 std::optional<int> only_page) {
  std::map<int, std::vector<recognised::word>> words;
  auto query = conn.prepare(words_of_file);
  query.bind(1, path);
  if (only_page) query.bind(2, *only_page).bind(3, *only_page);
  else query.bind_null(2).bind_null(3);
  while (query.step()) {
    try {
      // The right side is evaluated first, so when decoding throws, the page gets no entry in the
      // map at all.
      words[static_cast<int>(query.column_int64(0))] = recognised::decode(query.column_blob(1));
    } catch (const std::runtime_error&) {
      // A damaged value: the page is highlighted as if it had no words.
    }
  }
  return words;
}

std::map<int, std::vector<recognised::word>> recognised_words_of(
    const std::filesystem::path& db_path, std::string_view path, std::optional<int> only_page) {
  db::connection conn(db_path);
  return recognised_words_of(conn, path, only_page);
}

}  // namespace velmora::indexing

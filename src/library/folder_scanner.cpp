#include "library/folder_scanner.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef _WIN32
#include "os/windows_api.hpp"
#include <timeapi.h>
#endif

#include "db/database.hpp"
#include "library/library_tree.hpp"
#include "pause_points/pause_point.hpp"

namespace velmora::library {

namespace {

constexpr std::string_view select_files_sql = "SELECT path, mod_time FROM files";
constexpr std::string_view update_file_sql = "UPDATE files SET mod_time=?, scanned=0 WHERE path=?";
constexpr std::string_view insert_file_sql =
    "INSERT INTO files (path, filename, mod_time) VALUES (?,?,?)";
constexpr std::string_view delete_file_sql = "DELETE FROM files WHERE path=?";

struct new_file {
  std::string path;
  std::string filename;
  double mod_time;
};

struct changed_file {
  std::string path;
  double mod_time;
};

// The working data of one scan, alive for that scan only.
struct scan_work {
  scan_work(const scan_inputs& in, scan_status& record, scan_outcome& out)
      : inputs(in), status(record), outcome(out) {}

  const scan_inputs& inputs;
  scan_status& status;
  scan_outcome& outcome;
  std::unordered_map<std::string, double> db_files;
  std::unordered_set<std::string> found_paths;
  std::size_t stored_paths_found = 0;  // paths of found_paths that are keys of db_files
  std::vector<new_file> to_insert;
  // Files whose time changed, in the order the walk met them. Their UPDATEs are sent with the
  // insertion at the end rather than during the walk, so the database's write lock is held only
  // for the final write and not for the whole walk (a long walk would otherwise lock out every
  // other writer past the busy timeout).
  std::vector<changed_file> to_update;
  std::vector<flat_entry> flat_list;
  library_tree tree;
  // Stored files of roots that are away, kept by a scan that keeps them.
  std::unordered_set<std::string> kept_paths;
  std::chrono::nanoseconds lateness{0};  // how late the pauses' sleeps have been ending
};

void read_db_files(db::connection& conn, std::unordered_map<std::string, double>& db_files) {
  db::statement select = conn.prepare(select_files_sql);
  while (select.step()) db_files[select.column_text(0)] = select.column_double(1);
}

void handle_pdf(scan_work& work, const std::string& folder_path, const std::string& name,
                double mod_time) {
  std::string path = join_library_path(folder_path, name);
  const bool first_meeting = work.found_paths.insert(path).second;
  work.flat_list.push_back(make_flat_entry(name, path));
  const auto stored = work.db_files.find(path);
  if (stored == work.db_files.end()) {
    // Each new path is queued once, however many roots reach it.
    if (first_meeting) work.to_insert.push_back({std::move(path), name, mod_time});
    return;
  }
  if (first_meeting && !work.kept_paths.contains(path)) ++work.stored_paths_found;
  if (stored->second != mod_time) work.to_update.push_back({std::move(path), mod_time});
}

void pause_after_folder(scan_work& work) {
  const std::chrono::nanoseconds length = work.inputs.folder_pause;
  if (length <= std::chrono::nanoseconds::zero()) return;
  // The system wakes a sleeper late, here by more than the whole pause, which would make every
  // pause two or three times as long as meant. Each sleep is shortened by the lateness seen so
  // far (a running average), so that the pauses last their length on average.
  const std::chrono::nanoseconds request = std::max(length - work.lateness, length / 100);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(request);
  const std::chrono::nanoseconds slept = std::chrono::steady_clock::now() - start;
  work.lateness += (slept - request - work.lateness) / 8;
  work.outcome.time_paused += slept;
}

// Asks the system to wake this thread on time while the object lives. Linux lets a sleeping
// thread oversleep by its "timer slack", 50 us by default: half the folder pause. Windows wakes
// sleepers on its timer tick, 15.6 ms by default, which would make each pause 150 times as long
// as meant; the finest tick it offers is 1 ms.
class precise_sleeps {
 public:
#ifdef __linux__
  precise_sleeps() : previous_(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  }
  ~precise_sleeps() {
    if (previous_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
  }

 private:
  int previous_;
#elif defined(_WIN32)
  precise_sleeps() : raised_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~precise_sleeps() {
    if (raised_) ::timeEndPeriod(1);
  }

 private:
  bool raised_;
#endif
};

// What the walk of the roots finds, taken into the scan's working data.
class scan_visitor final : public folder_visitor {
 public:
  explicit scan_visitor(scan_work& work) : work_(work) {}

  void pdf_found(const std::string& folder_path, const std::string& name,
                 double mod_time) override {
    handle_pdf(work_, folder_path, name, mod_time);
  }

  void folder_done(const std::string&) override {
    work_.status.set_total_files(static_cast<std::int64_t>(work_.found_paths.size()));
    ++work_.outcome.folders_walked;
    pause_after_folder(work_);
  }

  void folder_unlistable(const std::string& folder_path) override {
    work_.outcome.folders_unlisted.push_back({folder_path, 0});
    unlistable_.push_back(folder_path);
  }

  bool was_unlistable(const std::string& folder_path) const {
    return std::find(unlistable_.begin(), unlistable_.end(), folder_path) != unlistable_.end();
  }

 private:
  scan_work& work_;
  std::vector<std::string> unlistable_;
};

// A root that is away, in a scan that keeps such roots: its stored files that no root has found
// stay in the flat list (in path order, as the rows give no other), and so in the tree.
std::int64_t keep_stored_files(scan_work& work, const std::string& root) {
  std::vector<const std::string*> kept;
  for (const auto& [path, mod_time] : work.db_files) {
    if (lies_inside(path, root) && !work.found_paths.contains(path) &&
        !work.kept_paths.contains(path)) {
      kept.push_back(&path);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return *a < *b; });
  for (const std::string* path : kept) {
    work.kept_paths.insert(*path);
    work.flat_list.push_back(make_flat_entry(path->substr(path->rfind('/') + 1), *path));
  }
  return static_cast<std::int64_t>(kept.size());
}

void scan_root(scan_work& work, const std::string& written_root) {
  scan_visitor visitor(work);
  const std::optional<std::string> root = walk_root(written_root, visitor);
  const bool listed = root && !visitor.was_unlistable(*root);
  if (!listed) {
    const bool reported =
        std::any_of(work.outcome.roots_away.begin(), work.outcome.roots_away.end(),
                    [&](const root_away& r) { return r.root == written_root; });
    const std::string normalised = root ? *root : normalise_root(written_root);
    std::int64_t kept = 0;
    if (work.inputs.keep_roots_away) kept = keep_stored_files(work, normalised);
    if (!reported) {
      work.outcome.roots_away.push_back(
          {written_root, root.has_value(), kept, work.inputs.keep_roots_away});
    }
    // A root at which nothing exists has no place in the tree, unless its files are kept.
    if (!root && !work.inputs.keep_roots_away) return;
    work.tree.place_root(normalised, work.flat_list);
    return;
  }
  work.tree.place_root(*root, work.flat_list);
}

// The documents that a scan removes with the roots away and the folders it could not list: for
// each path that is gone, the root away it lies in and the innermost such folder.
void count_removed(scan_outcome& outcome, const std::vector<const std::string*>& gone) {
  if (outcome.roots_away.empty() && outcome.folders_unlisted.empty()) return;
  std::vector<std::string> away;
  for (const root_away& r : outcome.roots_away) away.push_back(normalise_root(r.root));
  for (const std::string* path : gone) {
    for (std::size_t i = 0; i < away.size(); ++i) {
      if (!outcome.roots_away[i].kept && lies_inside(*path, away[i]))
        ++outcome.roots_away[i].documents;
    }
    folder_unlisted* innermost = nullptr;
    for (folder_unlisted& folder : outcome.folders_unlisted) {
      if (lies_inside(*path, folder.path) &&
          (innermost == nullptr || folder.path.size() > innermost->path.size())) {
        innermost = &folder;
      }
    }
    if (innermost != nullptr) ++innermost->documents_removed;
  }
}

// Sends the scan's changes in one transaction: the changed times, the new files as one
// statement over many parameter sets, then the deletions. Sends nothing at all, not even a
// BEGIN, when nothing changed. A failure rolls the whole transaction back.
void write_changes(db::connection& conn, scan_work& work) {
  std::vector<const std::string*> gone;
  if (work.stored_paths_found + work.kept_paths.size() < work.db_files.size()) {
    for (const auto& [path, mod_time] : work.db_files) {
      if (!work.found_paths.contains(path) && !work.kept_paths.contains(path))
        gone.push_back(&path);
    }
  }
  count_removed(work.outcome, gone);
  if (work.to_update.empty() && work.to_insert.empty() && gone.empty()) return;

  db::transaction transaction(conn);
  if (!work.to_update.empty()) {
    db::statement update = conn.prepare(update_file_sql);
    for (const changed_file& file : work.to_update) {
      update.bind(1, file.mod_time).bind(2, file.path).run();
      update.reset();
    }
  }
  if (!work.to_insert.empty()) {
    db::statement insert = conn.prepare(insert_file_sql);
    for (const new_file& file : work.to_insert) {
      insert.bind(1, file.path).bind(2, file.filename).bind(3, file.mod_time).run();
      insert.reset();
    }
  }
  if (!gone.empty()) {
    db::statement remove = conn.prepare(delete_file_sql);
    for (const std::string* path : gone) {
      remove.bind(1, *path).run();
      remove.reset();
    }
  }
  pause_points::pause_point("scan-changes-sent");
  transaction.commit();
}

}  // namespace

scan_outcome file_scan_worker(const scan_inputs& inputs, scan_status& status) {
  scan_outcome outcome;
  const precise_sleeps precise;
  try {
    scan_work work(inputs, status, outcome);
    {
      db::connection conn(inputs.db_path);
      read_db_files(conn, work.db_files);
      work.found_paths.reserve(work.db_files.size());
      work.flat_list.reserve(work.db_files.size());

      if (inputs.root_folders) {
        for (const std::string& root : roots_as_walked(inputs.root_folders())) {
          scan_root(work, root);
        }
      }
      outcome.files_found = static_cast<std::int64_t>(work.found_paths.size());
      write_changes(conn, work);
    }  // the connection closes here, before the tree file is written
    const std::string tree_text = work.tree.file_text(work.flat_list);
    write_tree_file(inputs.tree_file, tree_text, inputs.data_dir);
    outcome.finished = true;
    if (inputs.tree_written) {
      try {
        inputs.tree_written(tree_text);
      } catch (...) {
        // Made again when it is asked for.
      }
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    outcome.error = "unknown failure";
  }
  if (inputs.ended) inputs.ended(outcome);
  status.end_scan(outcome.finished);
  return outcome;
}

bool start_scan(scan_status& status, scan_inputs inputs) {
  if (!status.begin_scan()) return false;
  try {
    std::thread([&status, inputs = std::move(inputs)] {
      file_scan_worker(inputs, status);
    }).detach();
  } catch (...) {
    status.end_scan(false);
    throw;
  }
  return true;
}

}  // namespace velmora::library

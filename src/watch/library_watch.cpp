#include "watch/library_watch.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "library/folder_walk.hpp"

namespace velmora::watch {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A summary of everything a walk of one folder meets: two walks that give the same one met the
// same folders and PDFs with the same times.
class fingerprint_visitor final : public library::folder_visitor {
 public:
  void pdf_found(const std::string& folder, const std::string& name, double mod_time) override {
    add(folder);
    add(name);
    add_number(std::bit_cast<std::uint64_t>(mod_time));
  }
  void folder_done(const std::string& folder) override {
    add(folder);
    add_number(1);
    ++folders;
  }
  void folder_unlistable(const std::string& folder) override {
    add(folder);
    add_number(2);
  }

  std::uint64_t value = 14695981039346656037ULL;  // FNV-1a, 64 bits
  std::int64_t folders = 0;

 private:
  void add(std::string_view text) {
    for (const char c : text) value = (value ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    add_number(text.size());
  }
  void add_number(std::uint64_t n) {
    for (int i = 0; i < 8; ++i, n >>= 8) value = (value ^ (n & 0xFF)) * 1099511628211ULL;
  }
};

struct fingerprint {
  std::uint64_t value = 0;
  std::int64_t folders = 0;
  bool operator==(const fingerprint& other) const { return value == other.value; }
};

fingerprint take_fingerprint(const std::string& folder) {
  fingerprint_visitor visitor;
  const bool present = library::walk_root(folder, visitor).has_value();
  return {present ? visitor.value : 0, visitor.folders};
}

// Folders checked periodically: one that got no watch (with all below it), or a whole root on a
// network file system.
struct polled_area {
  std::string folder;
  bool unwatched = false;
  fingerprint last;
};

// The roots once each, as a walk takes them (normalised; spellings of one folder as one).
std::vector<std::string> walked_roots(const std::vector<std::string>& written) {
  std::vector<std::string> out;
  for (const std::string& root : library::roots_as_walked(written)) {
    std::string normalised = library::normalise_root(root);
    if (std::find(out.begin(), out.end(), normalised) == out.end()) out.push_back(normalised);
  }
  return out;
}

}  // namespace

library_watch::library_watch(watch_hooks hooks, watch_timing timing)
    : hooks_(std::move(hooks)), timing_(timing) {}

library_watch::~library_watch() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void library_watch::start() {
  thread_ = std::thread([this] { run(); });
}

void library_watch::settings_changed() {
  {
    const std::lock_guard lock(mutex_);
    settings_changed_ = true;
  }
  wake();
}

void library_watch::wake() {
  const std::lock_guard lock(mutex_);
  if (events_ != nullptr) events_->wake();
  woken_.notify_all();
}

watch_snapshot library_watch::snapshot() const {
  const std::lock_guard lock(mutex_);
  return record_;
}

void library_watch::run() {
  std::unique_ptr<folder_events> events;
  bool events_failed = false;

  std::vector<std::string> written;  // the settings' roots
  std::vector<std::string> offline;  // those away, as written
  std::vector<std::string> synced;   // the normalised roots of the last sync
  std::vector<root_watch> watches;
  std::vector<polled_area> polled;
  bool enabled = false;
  bool need_sync = false;

  // The burst of changes not yet taken in, and the work the watcher asked for.
  bool burst = false;  // changes not taken in yet, from first_change to last_change
  clock_type::time_point first_change{}, last_change{};
  bool scan_wanted = false, our_scan = false, run_wanted = false, our_run = false;
  milliseconds busy_interval = timing_.busy_retry;
  bool busy_retry = false;
  clock_type::time_point busy_retry_at{};

  clock_type::time_point settings_due{}, presence_due{}, poll_due{};
  milliseconds poll_period = timing_.poll_interval;

  const auto changed = [&](clock_type::time_point now) {
    if (!burst) first_change = now;
    burst = true;
    last_change = now;
    const std::lock_guard lock(mutex_);
    ++record_.changes_seen;
  };
  const auto publish = [&] {
    watch_snapshot counts;
    for (const root_watch& w : watches) counts.watched_folders += w.watched_folders;
    for (const polled_area& area : polled) counts.polled_folders += area.last.folders;
    const std::lock_guard lock(mutex_);
    record_.watching = enabled;
    record_.watched_folders = enabled ? counts.watched_folders : 0;
    record_.polled_folders = enabled ? counts.polled_folders : 0;
  };
  const auto release = [&] {
    if (events) events->sync({});
    synced.clear();
    watches.clear();
    polled.clear();
    burst = false;
    scan_wanted = run_wanted = false;
    busy_retry = false;
  };

  for (;;) {
    clock_type::time_point now = clock_type::now();
    bool settings_now = false;
    {
      const std::lock_guard lock(mutex_);
      if (stop_) break;
      settings_now = std::exchange(settings_changed_, false);
    }

    // The settings: the roots and whether to watch them.
    if (settings_now || now >= settings_due) {
      settings_due = now + timing_.settings_check;
      std::vector<std::string> roots = hooks_.roots();
      if (roots != written) {
        written = std::move(roots);
        need_sync = true;
        presence_due = now;
      }
      const bool wanted = hooks_.enabled();
      if (wanted != enabled) {
        enabled = wanted;
        if (enabled) {
          // Changes may have come while nothing watched: one scan and run take them in.
          need_sync = true;
          changed(now - timing_.longest_delay);
        } else {
          release();
        }
        publish();
      }
    }

    // Which roots are away, and which came back.
    if (now >= presence_due) {
      presence_due = now + timing_.presence_check;
      std::vector<std::string> away;
      for (const std::string& root : written)
        if (!library::root_present(root)) away.push_back(root);
      // The documents of a root away change when a scan the user asks for removes them.
      if (away == offline && !away.empty()) {
        std::vector<std::int64_t> documents;
        for (const std::string& root : away)
          documents.push_back(hooks_.documents_below(library::normalise_root(root)));
        const std::lock_guard lock(mutex_);
        record_.offline_documents = std::move(documents);
      }
      if (away != offline) {
        const bool came_back = std::any_of(offline.begin(), offline.end(), [&](const auto& r) {
          return std::find(away.begin(), away.end(), r) == away.end();
        });
        std::vector<std::int64_t> documents;
        for (const std::string& root : away)
          documents.push_back(hooks_.documents_below(library::normalise_root(root)));
        offline = away;
        {
          const std::lock_guard lock(mutex_);
          record_.offline_roots = offline;
          record_.offline_documents = std::move(documents);
        }
        need_sync = true;
        // A root that is back may have changed while it was away.
        if (enabled && came_back) changed(now - timing_.longest_delay);
      }
    }

    if (enabled && !events && !events_failed) {
      try {
        auto made = std::make_unique<folder_events>(timing_.events);
        const std::lock_guard lock(mutex_);
        events_ = made.get();
        record_.notifications = true;
        record_.system_watch_limit = static_cast<std::int64_t>(made->system_limit());
        record_.watch_limit = static_cast<std::int64_t>(made->watch_limit());
        events = std::move(made);
      } catch (const std::exception& e) {
        events_failed = true;
        const std::lock_guard lock(mutex_);
        record_.error = e.what();
      }
    }

    // A burst of changes is taken in once it has settled.
    if (enabled && burst &&
        (now - last_change >= timing_.quiet || now - first_change >= timing_.longest_delay)) {
      burst = false;
      scan_wanted = true;
    }

    // The folders to watch, walked again when folders came or went; during a burst of changes
    // only once it has settled, before its scan, so that nothing in a new folder is missed.
    if (enabled && need_sync && !burst) {
      need_sync = false;
      std::vector<std::string> present;
      for (const std::string& root : walked_roots(written)) {
        const bool away = std::any_of(offline.begin(), offline.end(), [&](const auto& r) {
          return library::normalise_root(r) == root;
        });
        if (!away) present.push_back(root);
      }
      synced = present;
      if (events) {
        watches = events->sync(present);
      } else {
        // No notifications at all: every root is checked periodically.
        watches.assign(present.size(), root_watch{});
      }
      std::vector<polled_area> areas;
      for (std::size_t i = 0; i < present.size(); ++i) {
        const root_watch& w = watches[i];
        if (!events || w.network) areas.push_back({present[i], false, {}});
        for (const std::string& folder : w.unwatched) areas.push_back({folder, true, {}});
      }
      // What the folders hold now is what the next check compares with; a change made before
      // it is taken in by the scan that follows every sync's change, or by the next one.
      for (polled_area& area : areas) {
        const auto kept = std::find_if(polled.begin(), polled.end(), [&](const polled_area& p) {
          return p.folder == area.folder;
        });
        area.last = kept != polled.end() ? kept->last : take_fingerprint(area.folder);
      }
      polled = std::move(areas);
      publish();
      now = clock_type::now();
      poll_due = now + poll_period;
    }

    // The periodic check.
    if (enabled && !polled.empty() && now >= poll_due) {
      const auto started = clock_type::now();
      for (polled_area& area : polled) {
        const fingerprint found = take_fingerprint(area.folder);
        if (!(found == area.last)) {
          changed(clock_type::now());
          // Watches may be free again for what the system did not watch.
          if (area.unwatched) need_sync = true;
        }
        area.last = found;
      }
      const auto took = std::chrono::duration_cast<milliseconds>(clock_type::now() - started);
      poll_period = std::max(timing_.poll_interval, 10 * took);
      now = clock_type::now();
      poll_due = now + poll_period;
      publish();
    }

    // The work the changes ask for.
    if (enabled) {
      if (our_scan && !hooks_.scanning()) {
        our_scan = false;
        run_wanted = true;
      }
      if (scan_wanted && !our_scan && !hooks_.scanning() && hooks_.start_scan()) {
        scan_wanted = false;
        our_scan = true;
        const std::lock_guard lock(mutex_);
        ++record_.scans_started;
      }
      if (our_run && !hooks_.indexing()) {
        our_run = false;
        busy_retry = hooks_.busy_files() > 0;
        if (busy_retry) {
          busy_retry_at = now + busy_interval;
          busy_interval = std::min(busy_interval * 2, timing_.busy_retry_longest);
        } else {
          busy_interval = timing_.busy_retry;
        }
      }
      if (busy_retry && now >= busy_retry_at && !our_scan && !scan_wanted) {
        busy_retry = false;
        run_wanted = true;
      }
      if (run_wanted && !our_run && !our_scan && !hooks_.indexing()) {
        run_wanted = false;
        if (hooks_.start_indexing()) {
          our_run = true;
          const std::lock_guard lock(mutex_);
          ++record_.runs_started;
        }
      }
    }

    {
      const std::lock_guard lock(mutex_);
      record_.idle = !enabled || (!burst && !need_sync && !scan_wanted && !our_scan &&
                                  !run_wanted && !our_run && !busy_retry);
    }

    // Sleep until the next thing to do.
    now = clock_type::now();
    clock_type::time_point until = std::min(settings_due, presence_due);
    if (enabled) {
      if (!polled.empty()) until = std::min(until, poll_due);
      if (burst) {
        until =
            std::min({until, last_change + timing_.quiet, first_change + timing_.longest_delay});
      }
      if (scan_wanted || our_scan || run_wanted || our_run)
        until = std::min(until, now + timing_.work_check);
      if (busy_retry) until = std::min(until, busy_retry_at);
    }
    const milliseconds timeout = std::max(
        milliseconds(0), std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1));
    if (enabled && events) {
      for (const folder_change& change : events->wait(timeout)) {
        if (change.kind == change_kind::root_gone) {
          presence_due = clock_type::now();
          need_sync = true;
          continue;
        }
        if (change.kind != change_kind::pdf) need_sync = true;
        changed(clock_type::now());
      }
    } else {
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, timeout, [&] { return stop_ || settings_changed_; });
    }
  }
  const std::lock_guard lock(mutex_);
  events_ = nullptr;
}

}  // namespace velmora::watch

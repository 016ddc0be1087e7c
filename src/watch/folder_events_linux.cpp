// inotify: one watch per folder, each added by a walk of the roots. A folder created later is
// reported as a folder change, and the watcher's next sync walks the roots again and watches it.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "library/folder_walk.hpp"
#include "watch/folder_events.hpp"

namespace velmora::watch {

namespace {

// What each folder's watch reports: entries added, removed, renamed, written, touched, and the
// folder itself going. IN_ONLYDIR: a name that is no folder (any more) is not watched.
// IN_EXCL_UNLINK: a file removed while still open reports nothing more.
constexpr std::uint32_t folder_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr std::uint32_t entry_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
constexpr std::uint32_t folder_entry_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// File systems whose notifications miss changes made elsewhere: network file systems, and FUSE,
// under which sshfs, rclone and the desktop's share mounts run (so do some local drivers, which
// then get a periodic check they would not need).
constexpr std::array<unsigned long, 12> network_file_systems{
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
};

bool on_network(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  return std::find(network_file_systems.begin(), network_file_systems.end(), type) !=
         network_file_systems.end();
}

std::size_t read_max_user_watches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::size_t value = 0;
  if (in >> value) return value;
  return 8192;  // the kernel's own least default
}

struct watched_folder {
  std::size_t root;
  std::string path;
};

}  // namespace

struct folder_events::impl {
  int inotify = -1;
  int wake_fd = -1;
  std::size_t limit = 0;
  std::size_t system = 0;
  std::vector<std::string> roots;
  std::unordered_map<int, watched_folder> watches;  // by watch descriptor

  ~impl() {
    if (inotify >= 0) ::close(inotify);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Walks one root and watches each of its folders, while watches last.
  class sync_visitor final : public library::folder_visitor {
   public:
    sync_visitor(impl& self, std::size_t root, root_watch& result,
                 std::unordered_map<int, watched_folder>& fresh)
        : self_(self), root_(root), result_(result), fresh_(fresh) {}

    void pdf_found(const std::string&, const std::string&, double) override {}

    void folder_done(const std::string& folder) override {
      if (!unwatched_.empty() && below_unwatched(folder)) {
        ++result_.unwatched_folders;
        return;
      }
      int wd = -1;
      if (fresh_.size() < self_.limit)
        wd = ::inotify_add_watch(self_.inotify, folder.c_str(), folder_mask);
      if (wd >= 0) {
        fresh_[wd] = {root_, folder};
        ++result_.watched_folders;
        return;
      }
      // Out of watches: ours (the limit we keep to) or the user's (ENOSPC, shared with every
      // other program). A folder that went, or that may not be read, is not ours to watch.
      if (fresh_.size() >= self_.limit || errno == ENOSPC || errno == ENOMEM) {
        unwatched_.insert(folder);
        result_.unwatched.push_back(folder);
        ++result_.unwatched_folders;
      }
    }

   private:
    bool below_unwatched(const std::string& folder) const {
      for (std::size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
           slash = folder.rfind('/', slash - 1)) {
        if (unwatched_.contains(folder.substr(0, slash))) return true;
      }
      return false;
    }

    impl& self_;
    std::size_t root_;
    root_watch& result_;
    std::unordered_map<int, watched_folder>& fresh_;
    std::unordered_set<std::string> unwatched_;
  };
};

folder_events::folder_events(const folder_events_options& options)
    : impl_(std::make_unique<impl>()) {
  impl_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->inotify < 0) {
    throw std::runtime_error(std::string("no inotify instance: ") + std::strerror(errno));
  }
  impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wake_fd < 0) {
    throw std::runtime_error(std::string("no event descriptor: ") + std::strerror(errno));
  }
  impl_->system = read_max_user_watches();
  impl_->limit = options.max_watches > 0 ? options.max_watches : impl_->system / 2;
}

folder_events::~folder_events() = default;

std::size_t folder_events::system_limit() const { return impl_->system; }
std::size_t folder_events::watch_limit() const { return impl_->limit; }

std::vector<root_watch> folder_events::sync(const std::vector<std::string>& roots) {
  std::vector<root_watch> results(roots.size());
  std::unordered_map<int, watched_folder> fresh;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    impl::sync_visitor visitor(*impl_, i, results[i], fresh);
    const std::optional<std::string> walked = library::walk_root(roots[i], visitor);
    results[i].present = walked && std::any_of(fresh.begin(), fresh.end(), [&](const auto& entry) {
                           return entry.second.root == i && entry.second.path == *walked;
                         });
    if (walked) results[i].network = on_network(*walked);
  }
  // Watches of folders that are no longer below a root (moved out, or the root was removed).
  for (const auto& [wd, folder] : impl_->watches) {
    if (!fresh.contains(wd)) ::inotify_rm_watch(impl_->inotify, wd);
  }
  impl_->watches = std::move(fresh);
  impl_->roots = roots;
  return results;
}

std::vector<folder_change> folder_events::wait(std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{{{impl_->inotify, POLLIN, 0}, {impl_->wake_fd, POLLIN, 0}}};
  const int ready =
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
  std::set<std::pair<std::size_t, change_kind>> seen;
  std::vector<folder_change> changes;
  const auto report = [&](std::size_t root, change_kind kind) {
    if (seen.insert({root, kind}).second) changes.push_back({root, kind});
  };
  if (ready <= 0) return changes;
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    while (::read(impl_->wake_fd, &count, sizeof count) > 0) {
    }
  }
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length = ::read(impl_->inotify, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (std::size_t root = 0; root < impl_->roots.size(); ++root)
          report(root, change_kind::lost);
        continue;
      }
      const auto found = impl_->watches.find(event->wd);
      if (found == impl_->watches.end()) continue;
      const watched_folder& folder = found->second;
      const bool is_root = folder.path == impl_->roots[folder.root];
      if ((event->mask & IN_UNMOUNT) != 0) {
        report(folder.root, change_kind::root_gone);
      } else if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        report(folder.root, is_root ? change_kind::root_gone : change_kind::folder);
      } else if ((event->mask & IN_ISDIR) != 0) {
        if ((event->mask & folder_entry_events) != 0) report(folder.root, change_kind::folder);
      } else if ((event->mask & entry_events) != 0 && event->len > 0 &&
                 library::has_pdf_extension(std::string_view(event->name))) {
        report(folder.root, change_kind::pdf);
      }
      if ((event->mask & IN_IGNORED) != 0) impl_->watches.erase(found);
    }
  }
  return changes;
}

void folder_events::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(impl_->wake_fd, &one, sizeof one);
}

}  // namespace velmora::watch

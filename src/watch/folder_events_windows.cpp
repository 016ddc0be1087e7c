// ReadDirectoryChangesW: one handle per root, which reports the whole tree below it; the reads
// complete as calls on this thread while it waits alertably. The handle would keep a removable
// drive from being ejected: the system asks first (a device notification to a window of this
// thread), and the handle is closed then, the root reported gone.

#include "os/windows_api.hpp"

#include <dbt.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "library/folder_walk.hpp"
#include "os/path_text.hpp"
#include "os/system_path.hpp"
#include "watch/folder_events.hpp"

namespace velmora::watch {

namespace {

constexpr DWORD change_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// The largest buffer a network share accepts for one read.
constexpr std::size_t buffer_bytes = 64 * 1024;
constexpr wchar_t window_class[] = L"VelmoraFolderEvents";

std::wstring upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool is_pdf_name(std::wstring_view path) {
  const std::size_t slash = path.rfind(L'\\');
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  return name.size() >= 4 && upper(std::wstring(name.substr(name.size() - 4))) == L".PDF";
}

}  // namespace

struct folder_events::impl {
  struct root_state {
    impl* owner = nullptr;
    std::size_t index = 0;
    std::string root;
    std::wstring system;
    HANDLE dir = INVALID_HANDLE_VALUE;
    HDEVNOTIFY notification = nullptr;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(buffer_bytes / sizeof(DWORD));
    bool reading = false;  // a read is issued and its completion has not come
    bool closing = false;
    // The folders below the root as the last sync found them, relative and in upper case: a
    // name removed is a folder's when it is among them.
    std::unordered_set<std::wstring> folders;
  };

  HANDLE wake_event = nullptr;
  HWND window = nullptr;
  std::vector<std::unique_ptr<root_state>> roots;
  // States whose read never came back after it was cancelled: kept, as the system may still
  // write into their buffers.
  std::vector<std::unique_ptr<root_state>> abandoned;
  std::set<std::pair<std::size_t, change_kind>> seen;
  std::vector<folder_change> pending;

  void report(std::size_t root, change_kind kind) {
    if (seen.insert({root, kind}).second) pending.push_back({root, kind});
  }

  static VOID CALLBACK read_completed(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    auto* state = static_cast<root_state*>(overlapped->hEvent);
    state->reading = false;
    if (state->closing || error == ERROR_OPERATION_ABORTED) return;
    impl& self = *state->owner;
    if (error == ERROR_NOTIFY_ENUM_DIR || (error == ERROR_SUCCESS && bytes == 0)) {
      self.report(state->index, change_kind::lost);
    } else if (error != ERROR_SUCCESS) {
      // The folder was removed, its share or drive went away.
      self.report(state->index, change_kind::root_gone);
      self.close(*state);
      return;
    } else {
      self.read_changes(*state, bytes);
    }
    self.issue_read(*state);
  }

  void read_changes(root_state& state, DWORD bytes) {
    const auto* base = reinterpret_cast<const std::byte*>(state.buffer.data());
    for (DWORD at = 0; at < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (is_pdf_name(name)) {
        report(state.index, change_kind::pdf);
      } else if (info->Action == FILE_ACTION_ADDED ||
                 info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        const DWORD attributes =
            GetFileAttributesW((state.system + L"\\" + std::wstring(name)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
          report(state.index, change_kind::folder);
      } else if (info->Action == FILE_ACTION_REMOVED ||
                 info->Action == FILE_ACTION_RENAMED_OLD_NAME) {
        if (state.folders.contains(upper(std::wstring(name))))
          report(state.index, change_kind::folder);
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  void issue_read(root_state& state) {
    if (state.closing || state.dir == INVALID_HANDLE_VALUE) return;
    state.overlapped = OVERLAPPED{};
    state.overlapped.hEvent = &state;  // unused by the system with a completion routine
    if (ReadDirectoryChangesW(state.dir, state.buffer.data(),
                              static_cast<DWORD>(state.buffer.size() * sizeof(DWORD)), TRUE,
                              change_filter, nullptr, &state.overlapped, read_completed)) {
      state.reading = true;
    } else {
      report(state.index, change_kind::root_gone);
      close(state);
    }
  }

  void close(root_state& state) {
    if (state.dir == INVALID_HANDLE_VALUE) return;
    state.closing = true;
    if (state.notification != nullptr) UnregisterDeviceNotification(state.notification);
    state.notification = nullptr;
    if (state.reading) CancelIoEx(state.dir, &state.overlapped);
    // The cancelled read completes as a call on this thread.
    for (int i = 0; i < 100 && state.reading; ++i) SleepEx(10, TRUE);
    CloseHandle(state.dir);
    state.dir = INVALID_HANDLE_VALUE;
  }

  // Closes a root's handle and lets its state go, or keeps it while the system may still write.
  void forget(std::unique_ptr<root_state> state) {
    close(*state);
    if (state->reading) abandoned.push_back(std::move(state));
  }

  bool open(root_state& state) {
    const std::optional<std::wstring> system = os::system_path(state.root);
    if (!system) return false;
    state.system = *system;
    state.dir =
        CreateFileW(state.system.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (state.dir == INVALID_HANDLE_VALUE) return false;
    if (window != nullptr) {
      DEV_BROADCAST_HANDLE filter{};
      filter.dbch_size = sizeof filter;
      filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
      filter.dbch_handle = state.dir;
      state.notification =
          RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    issue_read(state);
    return state.dir != INVALID_HANDLE_VALUE;
  }

  // A drive is about to be ejected, or has gone: the handles on it are closed.
  void device_leaving(HANDLE handle) {
    for (const auto& state : roots) {
      if (state->dir != handle) continue;
      report(state->index, change_kind::root_gone);
      close(*state);
    }
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DEVICECHANGE &&
        (w == DBT_DEVICEQUERYREMOVE || w == DBT_DEVICEREMOVECOMPLETE)) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(l);
      auto* self = reinterpret_cast<impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (header != nullptr && self != nullptr && header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
        self->device_leaving(reinterpret_cast<const DEV_BROADCAST_HANDLE*>(l)->dbch_handle);
      }
      return TRUE;
    }
    return DefWindowProcW(window, message, w, l);
  }

  // Counts the folders below a root and notes their names.
  class sync_visitor final : public library::folder_visitor {
   public:
    sync_visitor(root_state& state, root_watch& result) : state_(state), result_(result) {}
    void pdf_found(const std::string&, const std::string&, double) override {}
    void folder_done(const std::string& folder) override {
      ++result_.watched_folders;
      if (folder.size() <= state_.root.size()) return;
      std::string relative =
          folder.substr(state_.root.size() + (state_.root.ends_with('/') ? 0 : 1));
      std::replace(relative.begin(), relative.end(), '/', '\\');
      if (const std::optional<std::wstring> wide = os::to_wide(relative))
        state_.folders.insert(upper(*wide));
    }

   private:
    root_state& state_;
    root_watch& result_;
  };
};

folder_events::folder_events(const folder_events_options&) : impl_(std::make_unique<impl>()) {
  impl_->wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (impl_->wake_event == nullptr) throw std::runtime_error("no event for the folder watch");
  // A window of its own for device notifications; without one a drive cannot be ejected while
  // a root on it is watched, but everything else works.
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = impl::window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = window_class;
  RegisterClassExW(&cls);
  impl_->window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  cls.hInstance, nullptr);
  if (impl_->window != nullptr)
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

folder_events::~folder_events() {
  for (auto& state : impl_->roots) impl_->forget(std::move(state));
  impl_->roots.clear();
  if (impl_->window != nullptr) DestroyWindow(impl_->window);
  CloseHandle(impl_->wake_event);
  // States still being written into stay allocated: the process ends soon after.
  for (auto& state : impl_->abandoned) static_cast<void>(state.release());
}

std::size_t folder_events::system_limit() const { return 0; }
std::size_t folder_events::watch_limit() const { return 0; }

std::vector<root_watch> folder_events::sync(const std::vector<std::string>& roots) {
  std::vector<std::unique_ptr<impl::root_state>> kept;
  std::vector<root_watch> results(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::unique_ptr<impl::root_state> state;
    for (auto& old : impl_->roots) {
      if (old && old->root == roots[i] && old->dir != INVALID_HANDLE_VALUE) {
        state = std::move(old);
        break;
      }
    }
    if (!state) {
      state = std::make_unique<impl::root_state>();
      state->owner = impl_.get();
      state->root = roots[i];
      impl_->open(*state);
    }
    state->index = i;
    root_watch& result = results[i];
    result.present = state->dir != INVALID_HANDLE_VALUE;
    if (result.present) {
      state->folders.clear();
      impl::sync_visitor visitor(*state, result);
      library::walk_root(roots[i], visitor);
      const bool drive = roots[i].size() >= 2 && roots[i][1] == ':';
      const std::wstring drive_root =
          drive ? std::wstring{static_cast<wchar_t>(roots[i][0]), L':', L'\\'} : L"";
      result.network = roots[i].starts_with("//") ||
                       (drive && GetDriveTypeW(drive_root.c_str()) == DRIVE_REMOTE);
    }
    kept.push_back(std::move(state));
  }
  for (auto& old : impl_->roots) {
    if (old) impl_->forget(std::move(old));
  }
  impl_->roots = std::move(kept);
  return results;
}

std::vector<folder_change> folder_events::wait(std::chrono::milliseconds timeout) {
  if (impl_->pending.empty()) {
    const DWORD wait_ms =
        static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
    MsgWaitForMultipleObjectsEx(1, &impl_->wake_event, wait_ms, QS_ALLINPUT,
                                MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
  }
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  SleepEx(0, TRUE);  // completions that came meanwhile
  std::vector<folder_change> changes = std::move(impl_->pending);
  impl_->pending.clear();
  impl_->seen.clear();
  return changes;
}

void folder_events::wake() { SetEvent(impl_->wake_event); }

}  // namespace velmora::watch

// velmora-folder-picker: shows the desktop's own folder dialog and nothing else. It writes the
// chosen folder to standard output as UTF-8 with no line end, writes nothing on a cancel, and
// exits 0 in both cases. Any failure, such as no desktop to show the dialog on, exits 1 at once.
// The server reads the output; see settings/folder_picker.hpp.

#include <cstdio>
#include <string>

#ifdef _WIN32

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shobjidl.h>

namespace {

template <typename T>
struct com_ptr {
  T* p = nullptr;
  ~com_ptr() {
    if (p != nullptr) p->Release();
  }
};

std::string to_utf8(const wchar_t* text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// Returns the exit status; `path` stays empty on a cancel.
int choose_folder(std::string& path) {
  com_ptr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog.p)))) {
    return 1;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog.p->GetOptions(&options)) ||
      FAILED(dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) {
    return 1;
  }
  // The picker has no window of its own; a hidden topmost owner keeps the dialog above the
  // browser window.
  HWND owner = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0,
                               0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  const HRESULT shown = dialog.p->Show(owner);
  if (owner != nullptr) DestroyWindow(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return 0;
  if (FAILED(shown)) return 1;

  com_ptr<IShellItem> item;
  if (FAILED(dialog.p->GetResult(&item.p))) return 1;
  PWSTR name = nullptr;
  if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &name))) return 1;
  path = to_utf8(name);
  CoTaskMemFree(name);
  return path.empty() ? 1 : 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return 1;
  std::string path;
  const int status = choose_folder(path);
  CoUninitialize();
  if (status != 0) return status;
  _setmode(_fileno(stdout), _O_BINARY);
  if (!path.empty() && std::fwrite(path.data(), 1, path.size(), stdout) != path.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

#else

#include <gtk/gtk.h>

// In the sanitizer builds: the toolkit keeps its caches until exit, and its libraries' threads
// are invisible to the thread sanitizer. Reports about them would turn every choice into a
// failing exit status, so they are switched off for this program alone.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "report_bugs=0"; }
#endif

namespace {

// Returns the exit status; `path` stays empty on a cancel.
int choose_folder(std::string& path) {
  // No title and no starting folder are set: the toolkit's defaults apply. The button labels
  // come from the toolkit's own translations, so the dialog speaks the desktop's language.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gchar* filename = response == GTK_RESPONSE_ACCEPT
                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                        : nullptr;
  gtk_widget_destroy(dialog);
  // A choice that is not a local folder (a network location without a local path) counts as
  // a cancel.
  if (filename == nullptr) return 0;

  // File names are in the file system's encoding, which need not be UTF-8.
  gsize length = 0;
  gchar* utf8 = g_filename_to_utf8(filename, -1, nullptr, &length, nullptr);
  g_free(filename);
  if (utf8 == nullptr) return 1;
  path.assign(utf8, length);
  g_free(utf8);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display there is nothing to show the dialog on.
  if (!gtk_init_check(&argc, &argv)) return 1;
  std::string path;
  const int status = choose_folder(path);
  if (status != 0) return status;
  if (!path.empty() && std::fwrite(path.data(), 1, path.size(), stdout) != path.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

#endif

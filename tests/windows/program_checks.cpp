// The Windows checks of what the programs carry, the port probe and the server's claim of its
// port, the page token, the data folder's lock, the executable look-up and the folder picker.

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
#include "os/path_text.hpp"
#include "os/system_path.hpp"
#include "server/browser_launcher.hpp"
#include "server/data_folder_lock.hpp"
#include "server/free_port.hpp"
#include "server/http_server.hpp"
#include "server/page_token.hpp"
#include "server/routes.hpp"
#include "settings/folder_picker.hpp"
#include "support/wait_until.hpp"

namespace windows_checks {

using velmora::json;
namespace library = velmora::library;
namespace fs = std::filesystem;

// What velmora.exe and the picker carry for Windows: the version of VERSION, the icon in four
// sizes, and the application manifest, parsed by the system as it would be at the start.
void check_program_resources(const std::wstring& programs) {
  // Both programs pass through the same checks. A missing version, icon or manifest is reported as
  // a failure and doesn't stop the other program's turn.
  for (const wchar_t* program : {L"velmora.exe", L"velmora-folder-picker.exe"}) {
    const std::wstring file = programs + L"\\" + program;
    const std::string name = utf8(program);

    DWORD ignored = 0;
    // The size is 0 when the file has no version resource or can't be read. The vector is then
    // empty, both strings stay empty and the report below fails without a query on missing data.
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    std::string version;
    std::string product;
    if (!info.empty() &&
        GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data())) {
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT length = 0;
      // VerQueryValueW hands back pointers into info, not copies, so info has to outlive fixed and
      // text.
      if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
        version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(HIWORD(fixed->dwFileVersionLS));
      }
      wchar_t* text = nullptr;
      // The string is looked up under one exact language and code page block, 040904B0. A resource
      // that keeps its strings under another block leaves product empty and fails the check.
      if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                         reinterpret_cast<void**>(&text), &length)) {
        product = utf8(text);
      }
    }
    report("resources: " + name + " carries the version " VELMORA_VERSION,
           version == VELMORA_VERSION && product == VELMORA_VERSION, version + " / " + product);

    // Mapped as data, the program's resources can be read without running any of its code.
    const HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::vector<int> sizes;
    // The group icon 1 (resource type 14, RT_GROUP_ICON).
    if (image != nullptr) {
      if (const HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) {
        // LockResource gives a pointer into the mapped image, so the sizes have to be copied out
        // before FreeLibrary.
        const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(image, group)));
        // A group: 6 bytes of header, then 14 bytes an image, its width first (0 for 256).
        const int count = directory[4] | (directory[5] << 8);
        // With four images the width bytes sit at offsets 6, 20, 34 and 48. Bytes 16, 32, 48 and 0
        // become 16, 32, 48 and 256, as a single byte can't hold 256.
        for (int i = 0; i < count; ++i)
          sizes.push_back(directory[6 + 14 * i] ? directory[6 + 14 * i] : 256);
      }
      FreeLibrary(image);
    }
    // The comparison includes the order of the images in the group. An image that didn't load or
    // has no such group leaves the list empty and fails here.
    report("resources: " + name + " has the page's icon at 16, 32, 48 and 256 pixels",
           sizes == std::vector<int>{16, 32, 48, 256});

    ACTCTXW request{};
    request.cbSize = sizeof request;
    // Without this flag the system ignores lpResourceName.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = file.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE manifest = CreateActCtxW(&request);
    report("resources: " + name + " has a manifest the system reads",
           manifest != INVALID_HANDLE_VALUE);
    // CreateActCtxW signals failure with INVALID_HANDLE_VALUE, not null. There is then nothing to
    // query or release, so the loop goes on to the next program.
    if (manifest == INVALID_HANDLE_VALUE) continue;
    const struct {
      const wchar_t* schema;
      const wchar_t* setting;
      std::wstring value;
    } settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
         L"PerMonitorV2, PerMonitor"},
        {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
    };
    for (const auto& setting : settings) {
      wchar_t value[128] = {};
      SIZE_T written = 0;
      // The buffer's size is given in wide characters, not bytes. A setting the manifest lacks
      // makes the call fail, and read then keeps the untouched buffer out of the comparison.
      const bool read = QueryActCtxSettingsW(0, manifest, setting.schema, setting.setting, value,
                                             128, &written) != 0;
      report("resources: " + name + "'s manifest declares " + utf8(setting.setting),
             read && value == setting.value, read ? utf8(value) : "(not declared)");
    }
    ReleaseActCtx(manifest);
  }
}

void check_free_port() {
  const int port = velmora::server::get_free_port();
  // The fallback port counts as a failure, since getting it would not show that the system had
  // assigned one.
  report("port probe: the system assigns a port",
         port > 0 && port < 65536 && port != velmora::server::fallback_port, std::to_string(port));
}

// The HTTP server claims its port for itself alone (SO_EXCLUSIVEADDRUSE): neither a second
// server nor a socket that asks to share addresses (SO_REUSEADDR) can bind it while it is held.
void check_port_claim() {
  velmora::server::app_context context;
  // Binding needs no routes, so the list is empty. This server lives to the end of the function
  // and so holds the port through both attempts below.
  velmora::server::http_server first(context, {});
  const int port = first.bind_any_port();
  report("http server: binds a port of its own", port > 0, std::to_string(port));
  if (port <= 0) return;
  velmora::server::http_server second(context, {});
  report("http server: a second server cannot bind a held port", !second.bind(port));

  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET sharing = ::socket(AF_INET, SOCK_STREAM, 0);
  // On Windows SO_REUSEADDR can let a socket bind a port that another socket already holds, unless
  // the holder claimed it exclusively. That makes this a harder test than the second server above.
  BOOL yes = TRUE;
  ::setsockopt(sharing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  const bool bound =
      ::bind(sharing, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(sharing);
  WSACleanup();
  report("http server: a socket asking to share addresses cannot take the port", !bound);
}

// The page's token on Windows: made from the system's random source, and handed by "/" to a
// program of this user (this one), whose connection the system's table names with its process.
void check_page_token(const std::wstring& work) {
  const velmora::server::page_token first;
  const velmora::server::page_token second;
  report("page token: each is new", first.set_cookie() != second.set_cookie());

  velmora::server::app_context context;
  // The page comes from a small template in the work folder, so the check doesn't depend on the
  // program's real templates.
  context.locations.TEMPLATE_FOLDER = fs::path(work + L"\\templates");
  make_folder(work + L"\\templates");
  make_file(work + L"\\templates\\index.html", "<!doctype html>Velmora");
  // The real route table is copied, so the request below goes through the program's own handling
  // of "/".
  std::vector<velmora::server::route> routes(velmora::server::route_table().begin(),
                                             velmora::server::route_table().end());
  velmora::server::http_server server(context, routes);
  // Binding comes before the thread starts: the port is then known to the client, and a failure
  // can return with nothing to join.
  const int port = server.bind_any_port();
  if (port <= 0) {
    report("page token: the server binds", false);
    return;
  }
  // listen() blocks, so it gets its own thread, which uses server by reference. From here each way
  // out has to call stop() and then join(), as destroying a joinable std::thread ends the process.
  std::thread serving([&] { server.listen(); });
  if (!velmora::testing::wait_until([&] { return server.is_running(); }, std::chrono::seconds(30),
                                    std::chrono::milliseconds(5))) {
    report("page token: the server runs", false);
    server.stop();
    serving.join();
    return;
  }

  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  std::string answer;
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" asks the server to close after its answer, and that close ends the
    // receive loop below. A connection kept alive would leave recv waiting.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(client, request.data(), static_cast<int>(request.size()), 0);
    char piece[4096];
    // The answer may arrive in several pieces. recv gives 0 when the server has closed and a
    // negative value on an error, and both end the loop.
    for (int n; (n = ::recv(client, piece, sizeof piece, 0)) > 0;) {
      answer.append(piece, static_cast<std::size_t>(n));
    }
  }
  ::closesocket(client);
  WSACleanup();
  server.stop();
  serving.join();
  // The head stops before the blank line, so the page's text can't satisfy the searches. If there
  // is no blank line, head_end is npos and substr takes the whole answer; an empty answer fails
  // the check.
  const std::size_t head_end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, head_end);
  report("page token: \"/\" hands it to a program of this user",
         head.starts_with("HTTP/1.1 200") &&
             head.find("\r\nSet-Cookie: velmora_page=") != std::string::npos &&
             head.find("; HttpOnly; SameSite=Strict; Path=/") != std::string::npos,
         head);
}

// The data folder's lock in a folder with a Hebrew name: each claim opens the file anew, and
// Windows' byte-range locks count between two handles of one process as between two processes.
void check_data_folder_lock(const std::wstring& work) {
  using velmora::server::claim_data_folder;
  using outcome = velmora::server::data_folder_claim::outcome;
  const fs::path folder(work + L"\\" + data_name + L" lock");
  make_folder(folder.wstring());
  // Opened as the claims open it, sharing everything with them.
  const auto text = [file = folder.wstring() + L"\\velmora.lock"] {
    // Windows refuses an open whose sharing flags don't allow the access that existing handles
    // have, so narrower sharing could fail while a claim is held.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string("(cannot open)");
    char buffer[64];
    DWORD n = 0;
    // Windows' byte-range locks also block reads through other handles, so a successful read shows
    // that the lock doesn't cover the port's text. An empty file reads as 0 bytes and gives "",
    // distinct from the two texts in parentheses.
    const bool read = ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0;
    CloseHandle(h);
    return read ? std::string(buffer, n) : std::string("(cannot read)");
  };
  // The optional lets the claim be destroyed at a chosen moment, which stands for the end of the
  // first run.
  std::optional<velmora::server::data_folder_claim> first =
      claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: the first start serves", first->result == outcome::serve);
  first->lock->publish_port(43117);
  // The first claim is still held here, so this one has to find the lock taken and learn the port
  // from the file.
  const auto second = claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: the port is read beside the held lock, a second start hands over",
         second.result == outcome::hand_over && second.running_port == 43117 && text() == "43117\n",
         std::to_string(second.running_port));
  // The first claim has to go before the next one is made, or that one would meet a held lock
  // again.
  first.reset();
  const auto next = claim_data_folder(folder, std::chrono::milliseconds(0));
  report("data folder lock: an ended run's lock is taken over and its port forgotten",
         next.result == outcome::serve && text().empty());
}

void check_executable_lookup(const std::wstring& work) {
  const std::wstring tools = work + L"\\" + books + L" tools";
  make_folder(tools);
  // The extension is in capitals because the result is compared letter for letter with a path
  // ending in ".EXE", as the extension list spells it.
  make_file(tools + L"\\msedge.EXE", "MZ");
  // The search path starts with a folder that isn't created here and an empty entry, so the
  // look-up has to get past both to reach the tools folder.
  const std::string search = utf8(work) + "\\nothing;;" + utf8(tools);
  const auto found = velmora::server::find_executable("msedge", search, ".COM;.EXE");
  report("browser look-up: PATHEXT extensions in a Hebrew folder",
         found && velmora::os::utf8_string(*found) == utf8(tools) + "\\msedge.EXE",
         found ? velmora::os::utf8_string(*found) : "(nothing)");

  // The search path itself comes from the wide environment.
  const wchar_t* path_now = _wgetenv(L"PATH");
  // The value is copied because changing the environment may invalidate the pointer from _wgetenv.
  const std::wstring old_path = path_now != nullptr ? path_now : L"";
  // The C library's copy of the environment, which the look-up reads.
  _wputenv_s(L"PATH", tools.c_str());
  const auto browser = velmora::server::find_browser();
  // PATH is put back before the result is reported, so later checks see the old one. If it wasn't
  // set, the empty value removes it again.
  _wputenv_s(L"PATH", old_path.c_str());
  report("browser look-up: PATH read as UTF-8",
         browser && velmora::os::utf8_string(*browser).starts_with(utf8(tools)),
         browser ? velmora::os::utf8_string(*browser) : "(nothing)");
}

void check_folder_picker(const fs::path& fake_picker) {
  const auto run = [&](const wchar_t* mode) {
    // The mode travels in this process's environment, which a child process inherits by default,
    // so it has to be set before the picker starts.
    SetEnvironmentVariableW(L"VELMORA_FAKE_PICKER", mode);
    return velmora::settings::run_folder_picker(fake_picker);
  };
  const auto hebrew = run(L"hebrew");
  // The escapes are the UTF-8 bytes of three Hebrew letters, two bytes each.
  report("folder picker: a Hebrew folder comes back with forward slashes",
         hebrew == "C:/" + utf8(books) + "/\xd7\x97\xd7\x93\xd7\xa9", hebrew.value_or("(cancel)"));
  report("folder picker: only whitespace is a cancel", !run(L"spaces").has_value());
  report("folder picker: exit status 1 after a path is a cancel", !run(L"failed").has_value());
  // A child that fills the pipe blocks until its parent reads, so a caller that waited for the
  // exit before reading would hang here.
  const auto long_answer = run(L"long");
  report("folder picker: output larger than a pipe holds is read whole",
         long_answer && long_answer->size() == 200003);
  const auto console = run(L"console");
  report("folder picker: started without a console window", console == "none",
         console.value_or("(cancel)"));
  report("folder picker: a picker that cannot be started is a cancel",
         !velmora::settings::run_folder_picker(fake_picker.parent_path() / "missing.exe"));
  // A null value removes the variable, so programs started later don't inherit a mode.
  SetEnvironmentVariableW(L"VELMORA_FAKE_PICKER", nullptr);
}

}  // namespace windows_checks

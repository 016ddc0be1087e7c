// Starts a program with a changed environment, for the tests of the real program on Windows
// (under wine, which sets APPDATA itself and would hide the test's own value):
//
//   start_with.exe [NAME=VALUE | NAME=]... [-NAME]... -- PROGRAM [ARGUMENT...]
//
// NAME=VALUE sets a variable, NAME= sets it empty and -NAME removes it. The program inherits the
// standard handles and runs in a job that ends it, and all it started, when this program ends
// for any reason; the exit status is the program's own.

#include <windows.h>

#include <string>
#include <vector>

namespace {

// One argument as the C runtime's parser reads it back: quoted when needed, with backslashes
// doubled before a quote.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    const std::wstring change = argv[i];
    if (change.starts_with(L"-")) {
      SetEnvironmentVariableW(change.substr(1).c_str(), nullptr);
    } else if (const auto equals = change.find(L'='); equals != std::wstring::npos) {
      SetEnvironmentVariableW(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str());
    }
  }
  if (i + 1 >= argc) return 125;
  std::wstring command_line;
  for (int j = i + 1; j < argc; ++j)
    command_line += (command_line.empty() ? L"" : L" ") + quoted(argv[j]);

  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return 126;
  }
  // Handed over explicitly: a program without a console (velmora.exe) gets them only so.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[i + 1], command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &process)) {
    return 127;
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

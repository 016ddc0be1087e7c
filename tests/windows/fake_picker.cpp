// A stand-in for the folder picker in the Windows checks: behaves as the variable
// VELMORA_FAKE_PICKER says, with no dialog.
//   hebrew   writes a Hebrew folder in backslash form, exits 0
//   spaces   writes only whitespace, exits 0
//   failed   writes a folder, exits 1
//   long     writes a folder name of 200,000 letters (more than a pipe holds), exits 0
//   console  writes "console" when the process has a console window, "none" otherwise

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int write_out(const std::string& text) {
  _setmode(_fileno(stdout), _O_BINARY);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 2;
}

}  // namespace

int main() {
  const char* mode = std::getenv("VELMORA_FAKE_PICKER");
  const std::string how = mode != nullptr ? mode : "";
  // "C:\ספרים\חדש" in UTF-8.
  const std::string hebrew =
      "C:\\\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d\\\xd7\x97\xd7\x93\xd7\xa9";
  if (how == "hebrew") return write_out(hebrew);
  if (how == "spaces") return write_out(" \t\r\n");
  if (how == "failed") return write_out(hebrew) == 0 ? 1 : 2;
  if (how == "long") return write_out("C:\\" + std::string(200000, 'a'));
  if (how == "console") return write_out(GetConsoleWindow() != nullptr ? "console" : "none");
  return 3;
}

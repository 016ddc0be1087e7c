// velmora-test-pdf: the test PDFs that the browser tests cannot write themselves, made with the
// same PDF maker as the C++ tests.
//
//   velmora-test-pdf scan OUT DPI TEXT...   one page per TEXT ('\n' between lines), each drawn
//                                           as an image at DPI, as a scanner gives it
//   velmora-test-pdf locked OUT PASSWORD TEXT...
//                                           text pages that need PASSWORD to be read
// Exits 0 when the file was written, 1 with a line on standard error otherwise.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  using namespace velmora::testing;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 4 && args[0] == "scan") {
      temp_dir dir;
      make_pdf(dir / "text.pdf", {args.begin() + 3, args.end()});
      make_scanned_pdf(dir / "text.pdf", args[1], std::stoi(args[2]));
      return 0;
    }
    if (args.size() >= 4 && args[0] == "locked") {
      pdf_options options;
      options.user_password = args[2];
      make_pdf(args[1], {args.begin() + 3, args.end()}, options);
      return 0;
    }
    std::cerr << "usage: velmora-test-pdf scan OUT DPI TEXT... | locked OUT PASSWORD TEXT...\n";
  } catch (const std::exception& e) {
    std::cerr << "velmora-test-pdf: " << e.what() << "\n";
  }
  return 1;
}

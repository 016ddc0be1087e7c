// Extraction speed of the reading-order text next to MuPDF's plain text, over sets of PDFs:
// pages/s of `page::extract_plain_text()` and of `page::extract_text()`, and their ratio.
//
// Each page is loaded once, outside the timed part, and extracted once untimed, so that its
// fonts and images sit in the context's store for both methods alike. Then every round times
// both methods on it, one after the other, the one that goes first alternating from round to
// round. A method's time for a round is the sum over all pages of the set; the figure printed
// is the median over the rounds.
//
//   text_bench [-r ROUNDS] [-m MAX_PAGES_PER_FILE] NAME=LIST_FILE[@MAX_RATIO]...
//
// LIST_FILE names one PDF per line. MAX_RATIO, when given, is printed as the set's target for
// the ratio of the two times (extract_text / extract_plain_text). With fewer than seven files a
// set also gets a line per file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "pdf/mupdf.hpp"

using namespace velmora;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

struct set_spec {
  std::string name;
  fs::path list;
  double max_ratio = 0;  // 0: no target
};

// The figures of one file or one set: per round, the seconds of each method.
struct timing {
  std::string name;
  long pages = 0;
  long failed_pages = 0;
  long differing_pages = 0;  // pages where the two texts are not the same
  std::vector<double> plain_seconds;
  std::vector<double> ordered_seconds;

  explicit timing(std::string n, int rounds)
      : name(std::move(n)), plain_seconds(rounds, 0.0), ordered_seconds(rounds, 0.0) {}

  void add(const timing& other) {
    pages += other.pages;
    failed_pages += other.failed_pages;
    differing_pages += other.differing_pages;
    for (std::size_t r = 0; r < plain_seconds.size(); ++r) {
      plain_seconds[r] += other.plain_seconds[r];
      ordered_seconds[r] += other.ordered_seconds[r];
    }
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double timed(F work, std::size_t& sink) {
  const auto start = clock_type::now();
  sink += work().size();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

timing time_file(const fs::path& path, int rounds, int max_pages) {
  timing t(path.filename().string(), rounds);
  std::size_t sink = 0;
  try {
    pdf::context ctx;
    pdf::document doc = ctx.open_pdf(path);
    const int count = max_pages > 0 ? std::min(doc.page_count(), max_pages) : doc.page_count();
    for (int i = 0; i < count; ++i) {
      try {
        pdf::page page = doc.load_page(i);
        const std::string plain = page.extract_plain_text();
        if (page.extract_text() != plain) ++t.differing_pages;
        for (int r = 0; r < rounds; ++r) {
          auto plain_run = [&] { return page.extract_plain_text(); };
          auto ordered_run = [&] { return page.extract_text(); };
          if (r % 2 == 0) {
            t.plain_seconds[r] += timed(plain_run, sink);
            t.ordered_seconds[r] += timed(ordered_run, sink);
          } else {
            t.ordered_seconds[r] += timed(ordered_run, sink);
            t.plain_seconds[r] += timed(plain_run, sink);
          }
        }
        ++t.pages;
      } catch (const std::exception&) {
        ++t.failed_pages;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), e.what());
  }
  if (sink == 0 && t.pages > 0) std::fprintf(stderr, "%s: no text\n", path.string().c_str());
  return t;
}

void print_header() {
  std::printf("%-34s %6s %12s %12s %7s %8s %s\n", "set / file", "pages", "plain p/s", "ordered p/s",
              "ratio", "differ", "target");
}

void print_row(const timing& t, const std::string& indent, double max_ratio) {
  const double plain = median(t.plain_seconds);
  const double ordered = median(t.ordered_seconds);
  const double pages = static_cast<double>(t.pages);
  const double ratio = plain > 0 ? ordered / plain : 0;
  std::string target;
  if (max_ratio > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "ratio <= %.2f: %s", max_ratio,
                  ratio <= max_ratio ? "met" : "MISSED");
    target = text;
  }
  std::string name = indent + t.name;
  if (t.failed_pages > 0) name += " (" + std::to_string(t.failed_pages) + " pages failed)";
  std::printf("%-34s %6ld %12.0f %12.0f %7.3f %8ld %s\n", name.c_str(), t.pages,
              plain > 0 ? pages / plain : 0, ordered > 0 ? pages / ordered : 0, ratio,
              t.differing_pages, target.c_str());
}

set_spec parse_set(const std::string& arg) {
  set_spec s;
  const auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0)
    throw std::invalid_argument("expected NAME=LIST_FILE: " + arg);
  s.name = arg.substr(0, eq);
  std::string rest = arg.substr(eq + 1);
  const auto at = rest.rfind('@');
  if (at != std::string::npos) {
    s.max_ratio = std::stod(rest.substr(at + 1));
    rest.resize(at);
  }
  s.list = rest;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int max_pages = 0;
  std::vector<set_spec> sets;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "-r" && i + 1 < argc) rounds = std::max(1, std::stoi(argv[++i]));
      else if (arg == "-m" && i + 1 < argc) max_pages = std::stoi(argv[++i]);
      else sets.push_back(parse_set(arg));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    sets.clear();
  }
  if (sets.empty()) {
    std::cerr
        << "usage: text_bench [-r ROUNDS] [-m MAX_PAGES_PER_FILE] NAME=LIST_FILE[@MAX_RATIO]...\n";
    return 2;
  }

  std::printf(
      "extraction speed, median of %d rounds%s\n", rounds,
      max_pages > 0 ? (", at most " + std::to_string(max_pages) + " pages per file").c_str() : "");
  std::printf(
      "  ratio = extract_text time / extract_plain_text time; differ = pages whose two texts "
      "differ\n");
  print_header();
  for (const auto& s : sets) {
    std::vector<fs::path> pdfs;
    std::ifstream list(s.list);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) pdfs.emplace_back(line);
    timing total(s.name + " (" + std::to_string(pdfs.size()) + " files)", rounds);
    std::vector<timing> files;
    for (const auto& pdf : pdfs) {
      files.push_back(time_file(pdf, rounds, max_pages));
      total.add(files.back());
    }
    print_row(total, "", s.max_ratio);
    if (files.size() < 7)
      for (const auto& f : files) print_row(f, "  ", 0);
  }
  return 0;
}

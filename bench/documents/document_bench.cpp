// Figures for document delivery. Each run does one measurement and prints one line, so that the
// peak memory it reports belongs to that measurement alone; run_document_bench.sh runs them all.
//
//   document_bench make OUT.pdf PAGES SOURCE.pdf...   builds a long document from real ones
//   document_bench raw-pdf FILE PHRASE                whole document through the MuPDF layer
//   document_bench raw-preview FILE PAGE PHRASE       one page through the MuPDF layer
//   document_bench raw-file FILE                      the stored bytes, read whole
//   document_bench lib-pdf FILE PHRASE                the same through document delivery
//   document_bench lib-preview FILE PAGE PHRASE

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mupdf.hpp"
#include "documents/document_delivery.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

using namespace velmora;
using clock_type = std::chrono::steady_clock;

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Real documents repeated up to `pages` pages. One graft map per source keeps shared fonts and
// images shared, and the writer's garbage collection merges what is left, so the result is as
// compact as a real long document.
int make(const char* out_path, int pages, const std::vector<const char*>& sources) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  int status = 0;
  // Filled inside fz_try but declared outside it: longjmp must not skip a destructor.
  std::vector<pdf_document*> docs;
  std::vector<pdf_graft_map*> maps;
  fz_try(ctx) {
    pdf_document* out = pdf_create_document(ctx);
    for (const char* s : sources) {
      docs.push_back(pdf_open_document(ctx, s));
      maps.push_back(pdf_new_graft_map(ctx, out));
    }
    for (int made = 0; made < pages;) {
      for (std::size_t d = 0; d < docs.size(); ++d) {
        const int count = pdf_count_pages(ctx, docs[d]);
        for (int i = 0; i < count && made < pages; ++i, ++made) {
          pdf_graft_mapped_page(ctx, maps[d], -1, docs[d], i);
        }
      }
    }
    pdf_write_options options = pdf_default_write_options;
    pdf_parse_write_options(ctx, &options, "garbage=deduplicate,compress");
    pdf_save_document(ctx, out, out_path, &options);
    for (std::size_t d = 0; d < docs.size(); ++d) {
      pdf_drop_graft_map(ctx, maps[d]);
      pdf_drop_document(ctx, docs[d]);
    }
    pdf_drop_document(ctx, out);
  }
  fz_catch(ctx) {
    std::fprintf(stderr, "cannot make %s: %s\n", out_path, fz_caught_message(ctx));
    status = 1;
  }
  fz_drop_context(ctx);
  if (status == 0) std::printf("made %s: %d pages\n", out_path, pages);
  return status;
}

// The plain loop the delivery code is measured against: same layer, no request around it.
std::size_t raw_pdf(const char* file, const std::string& phrase, std::size_t& annotations) {
  mupdf::context ctx;
  mupdf::document doc = ctx.open_pdf(file);
  for (int i = 0; i < doc.page_count(); ++i) {
    const mupdf::page page = doc.load_page(i);
    for (const auto& hit : page.search(phrase)) {
      for (const auto& q : hit) {
        page.add_highlight({q});
        ++annotations;
      }
    }
  }
  return doc.write_to_memory().size();
}

std::size_t raw_preview(const char* file, int page_number, const std::string& phrase) {
  mupdf::context ctx;
  const mupdf::document source = ctx.open_pdf(file);
  mupdf::document out = ctx.create_pdf();
  out.graft_page(source, page_number - 1);
  if (!phrase.empty()) {
    const mupdf::page page = out.load_page(0);
    for (const auto& hit : page.search(phrase)) {
      for (const auto& q : hit) page.add_highlight({q});
    }
  }
  return out.write_to_memory().size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: see the comment at the top of document_bench.cpp\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "make") {
    std::vector<const char*> sources(argv + 4, argv + argc);
    return make(argv[2], std::atoi(argv[3]), sources);
  }
  const auto start = clock_type::now();
  std::size_t bytes = 0;
  std::size_t annotations = 0;
  if (mode == "raw-pdf" && argc == 4) {
    bytes = raw_pdf(argv[2], argv[3], annotations);
  } else if (mode == "raw-preview" && argc == 5) {
    bytes = raw_preview(argv[2], std::atoi(argv[3]), argv[4]);
  } else if (mode == "raw-file" && argc == 3) {
    bytes = read_whole(argv[2]).size();
  } else if (mode == "lib-pdf" && argc == 4) {
    bytes = documents::highlighted_document(argv[2], argv[3]).size();
  } else if (mode == "lib-preview" && argc == 5) {
    bytes = documents::preview_page(argv[2], std::atoll(argv[3]), argv[4]).size();
  } else {
    std::fprintf(stderr, "unknown mode or wrong arguments\n");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::printf("%-12s %8.3f s  %10zu bytes  %6zu annotations  peak %6ld MB\n", mode.c_str(),
              seconds, bytes, annotations, peak_rss_kb() / 1024);
  return 0;
}

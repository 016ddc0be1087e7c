// Figures for document delivery. Each run does one measurement and prints one line, so that the
// peak memory it reports belongs to that measurement alone; run_document_bench.sh runs them all.
//
//   document_bench make OUT.pdf PAGES SOURCE.pdf...   builds a long document from real ones
//   document_bench raw-pdf FILE PHRASE                whole document through the MuPDF layer
//   document_bench raw-preview FILE PAGE PHRASE       one page through the MuPDF layer
//   document_bench raw-file FILE                      the stored bytes, read whole
//   document_bench lib-pdf FILE PHRASE                the same through document delivery
//   document_bench lib-preview FILE PAGE PHRASE
//   document_bench http-pdf FILE PHRASE               "/pdf" over loopback (empty PHRASE: none)
//   document_bench http-preview FILE PAGE PHRASE      "/preview_page" over loopback
//   document_bench concurrent FILE PHRASE COPIES      8 "/pdf" at once while COPIES copies of
//                                                     FILE are indexed; heartbeats timed
//   document_bench previews FILE STEP                 every STEP-th page previewed: the page's
//                                                     own content and images, the page copied
//                                                     whole, the preview, its time, and the
//                                                     largest grey difference at 72 dpi between
//                                                     the page and each of the two
//
// FILE must be an absolute path: it becomes the library path of the file's row.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "db/database.hpp"
#include "documents/document_delivery.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/page_indexer.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "server/server_status.hpp"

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
  pdf::context ctx;
  pdf::document doc = ctx.open_pdf(file);
  for (int i = 0; i < doc.page_count(); ++i) {
    const pdf::page page = doc.load_page(i);
    for (const auto& hit : page.search(phrase)) {
      for (const auto& q : hit) {
        page.add_highlight({q});
        ++annotations;
      }
    }
  }
  return doc.write_to_memory().size();
}

// The page copied whole, with its hits highlighted; new streams compressed as the preview's are,
// or not.
std::string whole_page_copy(const char* file, int page_number, const std::string& phrase,
                            bool compress) {
  pdf::context ctx;
  const pdf::document source = ctx.open_pdf(file);
  pdf::document out = ctx.create_pdf();
  out.graft_page(source, page_number - 1);
  if (!phrase.empty()) {
    const pdf::page page = out.load_page(0);
    for (const auto& hit : page.search(phrase)) {
      for (const auto& q : hit) page.add_highlight({q});
    }
  }
  return out.write_to_memory(compress);
}

std::size_t raw_preview(const char* file, int page_number, const std::string& phrase) {
  return whole_page_copy(file, page_number, phrase, false).size();
}

// What a page itself holds: the stored bytes of its content streams and of the images it draws
// (each once, those inside its forms too).
struct own_parts {
  std::size_t content = 0;
  std::size_t images = 0;
  int image_count = 0;
};

struct image_counter {
  fz_device super;
  own_parts* parts;
  fz_image* seen[512];
  int seen_count;
};

void count_image(fz_context* ctx, fz_device* dev, fz_image* image) {
  auto* counter = reinterpret_cast<image_counter*>(dev);
  for (int i = 0; i < counter->seen_count; ++i) {
    if (counter->seen[i] == image) return;
  }
  if (counter->seen_count < 512) counter->seen[counter->seen_count++] = image;
  fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, image);
  counter->parts->images += stored && stored->buffer
                                ? stored->buffer->len
                                : static_cast<std::size_t>(image->w) * image->h * image->n;
  ++counter->parts->image_count;
}
void on_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, float,
                   fz_color_params) {
  count_image(ctx, dev, image);
}
void on_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_colorspace*,
                        const float*, float, fz_color_params) {
  count_image(ctx, dev, image);
}
void on_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_rect) {
  count_image(ctx, dev, image);
}

bool try_own_parts(fz_context* ctx, pdf_document* doc, int index, own_parts* parts) {
  fz_page* page = nullptr;
  image_counter* counter = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(counter);
  fz_var(ok);
  fz_try(ctx) {
    pdf_obj* contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, index), PDF_NAME(Contents));
    const int streams = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
    for (int i = 0; i < streams; ++i) {
      pdf_obj* stream = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
      parts->content += static_cast<std::size_t>(pdf_dict_get_int(ctx, stream, PDF_NAME(Length)));
    }
    counter = reinterpret_cast<image_counter*>(fz_new_device_of_size(ctx, sizeof(image_counter)));
    counter->parts = parts;
    counter->seen_count = 0;
    counter->super.fill_image = on_fill_image;
    counter->super.fill_image_mask = on_fill_image_mask;
    counter->super.clip_image_mask = on_clip_image_mask;
    page = fz_load_page(ctx, &doc->super, index);
    fz_run_page(ctx, page, &counter->super, fz_identity, nullptr);
    fz_close_device(ctx, &counter->super);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, reinterpret_cast<fz_device*>(counter));
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// The largest difference of grey between page `a_index` of `a` and page `b_index` of `b`
// rendered at 72 dpi, or -1 when their sizes differ or one cannot be rendered.
int try_largest_difference(fz_context* ctx, fz_document* a, int a_index, fz_document* b,
                           int b_index) {
  fz_pixmap* x = nullptr;
  fz_pixmap* y = nullptr;
  int largest = -1;
  fz_var(x);
  fz_var(y);
  fz_var(largest);
  fz_try(ctx) {
    x = fz_new_pixmap_from_page_number(ctx, a, a_index, fz_identity, fz_device_gray(ctx), 0);
    y = fz_new_pixmap_from_page_number(ctx, b, b_index, fz_identity, fz_device_gray(ctx), 0);
    if (x->w == y->w && x->h == y->h) {
      largest = 0;
      for (int i = 0; i < x->w * x->h; ++i) {
        largest = std::max(largest, std::abs(int(x->samples[i]) - int(y->samples[i])));
      }
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, x);
    fz_drop_pixmap(ctx, y);
  }
  fz_catch(ctx) { largest = -1; }
  return largest;
}

bool try_open_both(fz_context* ctx, const char* file, const std::string& bytes,
                   pdf_document** source, pdf_document** preview) {
  fz_buffer* buffer = nullptr;
  fz_stream* stream = nullptr;
  bool ok = true;
  fz_var(buffer);
  fz_var(stream);
  fz_var(ok);
  fz_try(ctx) {
    if (*source == nullptr) *source = pdf_open_document(ctx, file);
    buffer = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    stream = fz_open_buffer(ctx, buffer);
    *preview = pdf_open_document_with_stream(ctx, stream);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stream);
    fz_drop_buffer(ctx, buffer);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

int previews(const char* file, int step) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_set_warning_callback(
      ctx, [](void*, const char*) {}, nullptr);
  pdf_document* source = nullptr;
  int pages = 0;
  {
    pdf::context counting;
    pages = counting.open_pdf(file).page_count();
  }
  std::printf("%6s %12s %12s %12s %7s %9s %6s %6s\n", "page", "own bytes", "whole copy", "preview",
              "ratio", "ms", "grey", "copy");
  std::vector<double> ratios;
  std::vector<double> times;
  std::size_t largest_preview = 0;
  int over_twice = 0;
  std::size_t largest_excess = 0;  // past twice the page's own
  int largest_difference = 0;
  int largest_copy_difference = 0;
  for (int index = 0; index < pages; index += std::max(1, step)) {
    const std::string whole = whole_page_copy(file, index + 1, "", true);
    const auto start = clock_type::now();
    const std::string preview = documents::preview_page(file, index + 1, "");
    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    pdf_document* shown = nullptr;
    pdf_document* copied = nullptr;
    own_parts parts;
    if (!try_open_both(ctx, file, preview, &source, &shown) ||
        !try_open_both(ctx, file, whole, &source, &copied) ||
        !try_own_parts(ctx, source, index, &parts)) {
      std::fprintf(stderr, "%s page %d: %s\n", file, index + 1, fz_caught_message(ctx));
      return 1;
    }
    const int difference = try_largest_difference(ctx, &source->super, index, &shown->super, 0);
    const int copy_difference =
        try_largest_difference(ctx, &source->super, index, &copied->super, 0);
    pdf_drop_document(ctx, shown);
    pdf_drop_document(ctx, copied);
    const std::size_t own = parts.content + parts.images;
    const double ratio = own ? static_cast<double>(preview.size()) / static_cast<double>(own) : 0;
    std::printf("%6d %12zu %12zu %12zu %7.2f %9.2f %6d %6d\n", index + 1, own, whole.size(),
                preview.size(), ratio, ms, difference, copy_difference);
    ratios.push_back(ratio);
    times.push_back(ms);
    largest_preview = std::max(largest_preview, preview.size());
    if (ratio > 2) {
      ++over_twice;
      largest_excess = std::max(largest_excess, preview.size() - 2 * own);
    }
    largest_difference = difference < 0 ? 999 : std::max(largest_difference, difference);
    largest_copy_difference =
        copy_difference < 0 ? 999 : std::max(largest_copy_difference, copy_difference);
  }
  pdf_drop_document(ctx, source);
  fz_drop_context(ctx);
  std::sort(ratios.begin(), ratios.end());
  std::sort(times.begin(), times.end());
  std::printf(
      "%s: %zu pages previewed; preview / own content and images: median %.2f, largest "
      "%.2f, %d over 2 (by %zu bytes at most); largest preview %zu bytes; median %.1f ms; "
      "largest grey difference %d (the whole copy's: %d)\n",
      file, ratios.size(), ratios[ratios.size() / 2], ratios.back(), over_twice, largest_excess,
      largest_preview, times[times.size() / 2], largest_difference, largest_copy_difference);
  return 0;
}

// A data folder with a library database whose `files` rows are `paths`, and the real server with
// the real route table over it, on a port of the system's choosing.
class bench_server {
 public:
  explicit bench_server(const std::vector<std::string>& paths) {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    context_.locations.DATA_DIR = folder_;
    context_.locations.DB_PATH = folder_ / "library.db";
    context_.status = &status_;
    schema::init_db(context_.locations.DB_PATH);
    {
      db::connection conn(context_.locations.DB_PATH);
      auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
      for (const auto& p : paths) {
        insert.bind(1, p).bind(2, std::filesystem::path(p).filename().string());
        insert.run();
        insert.reset();
      }
    }
    const auto table = server::route_table();
    server_ = std::make_unique<server::http_server>(
        context_, std::vector<server::route>(table.begin(), table.end()));
    port_ = server_->bind_any_port();
    thread_ = std::thread([this] { server_->listen(); });
    httplib::Client probe("127.0.0.1", port_);
    while (!probe.Get("/heartbeat")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~bench_server() {
    server_->stop();
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& db_path() const { return context_.locations.DB_PATH; }

 private:
  std::filesystem::path folder_;
  server::app_context context_;
  server::server_status status_;
  std::unique_ptr<server::http_server> server_;
  int port_ = -1;
  std::thread thread_;
};

std::string query_escape(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', digits[c >> 4], digits[c & 0xF]};
    }
  }
  return out;
}

std::string pdf_target(const std::string& file, const std::string& phrase) {
  std::string target = "/pdf?path=" + query_escape(file);
  if (!phrase.empty()) target += "&q=" + query_escape(phrase);
  return target;
}

// One kept-alive connection for every request of the process, as the page's browser keeps one.
std::size_t http_get(int port, const std::string& target) {
  static httplib::Client client = [port] {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_read_timeout(600, 0);
    return c;
  }();
  const auto res = client.Get(target.c_str());
  if (!res || res->status != 200) {
    std::fprintf(stderr, "%s: %d\n", target.c_str(), res ? res->status : -1);
    std::exit(1);
  }
  return res->body.size();
}

int concurrent(const std::string& file, const std::string& phrase, int copies) {
  std::vector<std::string> paths{file};
  char pattern[] = "/tmp/velmora-bench-copies-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path copies_dir = pattern;
  for (int i = 0; i < copies; ++i) {
    const auto copy = copies_dir / ("copy" + std::to_string(i) + ".pdf");
    std::filesystem::copy_file(file, copy);
    paths.push_back(copy.string());
  }
  // What every answer must be: the same work done directly, twice to learn whether it is
  // byte-for-byte repeatable.
  const std::string reference = documents::highlighted_document(file, phrase);
  const bool repeatable = reference == documents::highlighted_document(file, phrase);

  int status = 0;
  {
    bench_server server(paths);
    indexing::indexer_status indexer;
    indexing::start_indexer_thread(server.db_path(), indexer);

    std::atomic<bool> finished{false};
    std::vector<double> beats;
    std::thread heartbeats([&] {
      httplib::Client client("127.0.0.1", server.port());
      while (!finished) {
        const auto start = clock_type::now();
        const auto res = client.Get("/heartbeat");
        beats.push_back(res && res->status == 200
                            ? std::chrono::duration<double>(clock_type::now() - start).count()
                            : 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

    const auto start = clock_type::now();
    const int processed_before = indexer.snapshot().processed;
    std::vector<std::thread> requests;
    std::atomic<int> correct{0};
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
      requests.emplace_back([&] {
        httplib::Client client("127.0.0.1", server.port());
        client.set_read_timeout(600, 0);
        const auto res = client.Get(pdf_target(file, phrase).c_str());
        if (!res) return;
        ++answered;
        if (res->status == 200 &&
            (repeatable ? res->body == reference : res->body.size() == reference.size())) {
          ++correct;
        }
      });
    }
    for (auto& t : requests) t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const auto after = indexer.snapshot();
    finished = true;
    heartbeats.join();
    indexer.request_stop();
    while (indexer.snapshot().is_indexing)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const double slowest = beats.empty() ? 0 : *std::max_element(beats.begin(), beats.end());
    std::printf(
        "concurrent   %8.3f s  8 requests: %d answered, %d correct%s; indexer %s, files "
        "%d -> %d of %d; heartbeats %zu, slowest %.1f ms; peak %ld MB\n",
        seconds, answered.load(), correct.load(), repeatable ? "" : " (by size)",
        after.is_indexing ? "still running" : "finished", processed_before, after.processed,
        after.total_files, beats.size(), slowest * 1000, peak_rss_kb() / 1024);
    if (correct != 8 || slowest > 1.0) status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(copies_dir, ignored);
  return status;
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
  if (mode == "concurrent" && argc == 5) return concurrent(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "previews" && argc == 4) return previews(argv[2], std::atoi(argv[3]));
  // The server is set up before the clock starts: only the request is timed.
  std::unique_ptr<bench_server> server;
  if (mode.starts_with("http-"))
    server = std::make_unique<bench_server>(std::vector<std::string>{argv[2]});
  std::size_t annotations = 0;
  // One run of the measured work; returns the answer's size, or 0 for wrong arguments.
  const auto run_once = [&]() -> std::size_t {
    annotations = 0;
    if (mode == "raw-pdf" && argc == 4) return raw_pdf(argv[2], argv[3], annotations);
    if (mode == "raw-preview" && argc == 5)
      return raw_preview(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "raw-file" && argc == 3) return read_whole(argv[2]).size();
    if (mode == "lib-pdf" && argc == 4)
      return documents::highlighted_document(argv[2], argv[3]).size();
    if (mode == "lib-preview" && argc == 5) {
      return documents::preview_page(argv[2], std::atoll(argv[3]), argv[4]).size();
    }
    if (mode == "http-pdf" && argc == 4)
      return http_get(server->port(), pdf_target(argv[2], argv[3]));
    if (mode == "http-preview" && argc == 5) {
      std::string target = "/preview_page?path=" + query_escape(argv[2]) + "&page=" + argv[3];
      if (argv[4][0] != '\0') target += "&q=" + query_escape(argv[4]);
      return http_get(server->port(), target);
    }
    return 0;
  };
  // Short work is repeated and its median taken: one run of a few milliseconds is mostly noise.
  const char* repeat_text = std::getenv("VELMORA_BENCH_REPEATS");
  const int repeats = std::max(1, repeat_text ? std::atoi(repeat_text) : 1);
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto start = clock_type::now();
    bytes = run_once();
    times.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
    if (bytes == 0) {
      std::fprintf(stderr, "unknown mode or wrong arguments\n");
      return 2;
    }
  }
  std::sort(times.begin(), times.end());
  const double seconds = times[times.size() / 2];
  std::printf("%-12s %8.4f s  %10zu bytes  %6zu annotations  peak %6ld MB\n", mode.c_str(), seconds,
              bytes, annotations, peak_rss_kb() / 1024);
  return 0;
}

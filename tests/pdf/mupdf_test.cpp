#include "pdf/mupdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::pdf {
namespace {

using testing::make_pdf;
using testing::pdf_with_page_tree;
using testing::temp_dir;

// A page of `lines` lines, each `words` copies of `word` separated by spaces.
std::string repeated_page(const std::string& word, int lines, int words) {
  std::string text;
  for (int l = 0; l < lines; ++l) {
    if (l) text += '\n';
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += word;
    }
  }
  return text;
}

TEST(mupdf_document, opens_counts_and_extracts_generated_pages) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"Hello world\nsecond line", "", "Page (three) \\ end"});
  context ctx;
  document doc = ctx.open_pdf(dir / "a.pdf");
  EXPECT_EQ(doc.page_count(), 3);
  EXPECT_FALSE(doc.needs_password());
  EXPECT_EQ(doc.load_page(0).extract_text(), "Hello world\nsecond line\n\n");
  EXPECT_EQ(doc.load_page(1).extract_text(), "");
  EXPECT_EQ(doc.load_page(2).extract_text(), "Page (three) \\ end\n\n");
}

// Every page's text, or the failure's text for a page that fails.
std::vector<std::string> all_page_texts(const document& doc) {
  std::vector<std::string> texts;
  for (int i = 0; i < doc.page_count(); ++i) {
    try {
      texts.push_back(doc.load_page(i).extract_plain_text());
    } catch (const error& e) {
      texts.push_back(std::string("failed: ") + e.what());
    }
  }
  return texts;
}

TEST(mupdf_document, a_page_map_reaches_the_same_pages_as_the_tree) {
  temp_dir dir;
  struct case_t {
    const char* name;
    int pages;
    std::vector<int> groups;
    int first_count;
    bool measured;
    bool mapped;
  };
  const case_t cases[] = {
      {"300 pages straight under the root", 300, {}, 0, true, true},
      {"300 pages in three groups", 300, {100, 120, 80}, 0, true, true},
      {"a group that miscounts its pages", 300, {100, 120, 80}, 90, false, false},
      {"a short document", 40, {}, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "tree.pdf";
    testing::write_file(path, pdf_with_page_tree(c.pages, c.groups, c.first_count));
    context ctx;
    const document walked = ctx.open_pdf(path);
    const std::vector<std::string> want = all_page_texts(walked);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(c.pages));
    document mapped = ctx.open_pdf(path);
    EXPECT_EQ(mapped.map_pages(), c.mapped);
    EXPECT_EQ(mapped.page_count_is_measured(), c.measured);
    EXPECT_EQ(all_page_texts(mapped), want);
    if (c.mapped) {
      EXPECT_EQ(want.front(), "page 1\n\n");
      EXPECT_EQ(want.back(), "page " + std::to_string(c.pages) + "\n\n");
    }
  }
}

TEST(mupdf_document, a_mapped_document_is_written_as_the_walked_one) {
  temp_dir dir;
  const auto path = dir / "tree.pdf";
  testing::write_file(path, pdf_with_page_tree(300, {}));
  const auto highlighted = [&](bool map) {
    context ctx;
    document doc = ctx.open_pdf(path);
    if (map) {
      EXPECT_TRUE(doc.map_pages());
    }
    for (const int index : {0, 150, 299}) {
      // Two on a page: the first one's /P must not change what the second names.
      const page p = doc.load_page(index);
      p.add_highlight(p.search("page").at(0));
      p.add_highlight(p.search(std::to_string(index + 1)).at(0));
    }
    return doc.write_to_memory();
  };
  const std::string mapped = highlighted(true);
  const std::string walked = highlighted(false);
  // Compared without printing them: they are some 80 KB each.
  EXPECT_TRUE(mapped == walked) << "the mapped document is written otherwise";
  EXPECT_EQ(testing::page_count_of(mapped), 300);
}

// Objects parsed for pages already read can be released between pages: the pages read after
// it give the same texts, highlights added before it are kept, the document is written byte for
// byte as one that kept them all, and it holds less meanwhile.
TEST(mupdf_document, parsed_objects_released_between_pages_are_parsed_again) {
  temp_dir dir;
  const auto path = dir / "tree.pdf";
  testing::write_file(path, pdf_with_page_tree(300, {100, 120, 80}));
  struct reading {
    std::vector<std::string> texts;
    std::string written;
    std::size_t held = 0;
  };
  const auto read_all = [&](bool release) {
    context ctx;
    document doc = ctx.open_pdf(path);
    EXPECT_TRUE(doc.map_pages());
    reading r;
    for (int i = 0; i < doc.page_count(); ++i) {
      if (release) doc.release_parsed_objects();
      const page p = doc.load_page(i);
      r.texts.push_back(p.extract_plain_text());
      if (i % 7 == 0) p.add_highlight(p.search("page").at(0));
    }
    r.held = ctx.live_bytes();
    if (release) doc.release_parsed_objects();
    r.written = doc.write_to_memory();
    return r;
  };
  const reading kept = read_all(false);
  const reading released = read_all(true);
  EXPECT_EQ(released.texts, kept.texts);
  EXPECT_TRUE(released.written == kept.written) << "written otherwise after the releases";
  EXPECT_EQ(testing::highlight_rects(released.written).at(294).size(), 1u);
  EXPECT_LT(released.held, kept.held);
}

// A damaged file whose page tree claims billions of pages and holds one: the claim is what MuPDF
// counts, and it is not taken for measured.
TEST(mupdf_document, a_claimed_page_count_is_not_a_measured_one) {
  temp_dir dir;
  const auto path = dir / "claims.pdf";
  testing::write_file(path, testing::pdf_claiming_pages(9999999999));
  context ctx;
  document doc = ctx.open_pdf(path);
  EXPECT_GT(doc.page_count(), 1000000);
  EXPECT_FALSE(doc.page_count_is_measured());
  EXPECT_FALSE(doc.map_pages());
  EXPECT_EQ(doc.load_page(0).extract_text(), "the only page\n\n");
  EXPECT_THROW(doc.load_page(1), error);
}

// A document whose pages were reached through the page map leaves nothing behind once dropped,
// as one whose pages were walked: every page highlighted, the context holds the same afterwards.
TEST(mupdf_document, a_mapped_document_is_released_whole) {
  temp_dir dir;
  const auto path = dir / "tree.pdf";
  testing::write_file(path, pdf_with_page_tree(300, {}));
  const auto left_behind = [&](bool map) {
    context ctx;
    const std::size_t before = ctx.live_bytes();
    {
      document doc = ctx.open_pdf(path);
      if (map) {
        EXPECT_TRUE(doc.map_pages());
      }
      for (int index = 0; index < doc.page_count(); ++index) {
        const page p = doc.load_page(index);
        p.add_highlight(p.search("page").at(0));
      }
      doc.write_to_memory();
    }
    return ctx.live_bytes() - before;
  };
  const std::size_t walked = left_behind(false);
  EXPECT_EQ(left_behind(true), walked);
}

// A Chinese font that a PDF names without embedding it is read through MuPDF's own CJK font
// (the Windows checks hold velmora.exe to the same texts).
TEST(mupdf_document, a_cjk_font_that_is_not_embedded_reads_as_its_characters) {
  temp_dir dir;
  context ctx;
  for (const testing::chinese_line& c : testing::chinese_lines) {
    SCOPED_TRACE(c.line);
    testing::write_file(dir / "chinese.pdf", testing::chinese_pdf_without_font(c.line));
    EXPECT_EQ(ctx.open_pdf(dir / "chinese.pdf").load_page(0).extract_plain_text(), c.text);
  }
}

TEST(mupdf_document, page_index_out_of_range_throws) {
  temp_dir dir;
  make_pdf(dir / "a.pdf", {"one"});
  context ctx;
  document doc = ctx.open_pdf(dir / "a.pdf");
  EXPECT_THROW(doc.load_page(1), error);
  EXPECT_THROW(doc.load_page(-1), error);
}

TEST(mupdf_document, files_that_are_not_readable_pdfs_fail_with_a_message) {
  temp_dir dir;
  testing::write_file(dir / "text.pdf", "this is plain text, not a PDF\n");
  testing::write_file(dir / "empty.pdf", "");
  // A named pipe would block the reader until some writer opened it.
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.pdf");
  struct case_t {
    const char* name;
    std::filesystem::path path;
    error::cause why;
  };
  const case_t cases[] = {
      {"plain text named .pdf", dir / "text.pdf", error::cause::mupdf_failure},
      {"empty file", dir / "empty.pdf", error::cause::mupdf_failure},
      {"missing file", dir / "missing.pdf", error::cause::not_a_file},
      {"named pipe", dir / "pipe.pdf", error::cause::not_a_file},
      {"folder", dir / "folder.pdf", error::cause::not_a_file},
  };
  context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ctx.open_pdf(c.path);
      ADD_FAILURE() << "opened";
    } catch (const error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
      EXPECT_EQ(e.why(), c.why);
    }
  }
}

TEST(mupdf_document, damaged_file_fails_or_yields_what_survives) {
  temp_dir dir;
  for (double kept : {0.2, 0.5, 0.9}) {
    SCOPED_TRACE(kept);
    auto path = dir / ("damaged" + std::to_string(kept) + ".pdf");
    testing::make_damaged_pdf(path, kept);
    context ctx;
    // MuPDF repairs what it can; whatever it gives, every call either answers or throws.
    try {
      document doc = ctx.open_pdf(path);
      int pages = doc.page_count();
      EXPECT_GE(pages, 0);
      EXPECT_LE(pages, 3);
      for (int i = 0; i < pages; ++i) {
        try {
          (void)doc.load_page(i).extract_text();
        } catch (const error&) {
        }
      }
    } catch (const error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST(mupdf_document, password_protected_file_is_detected) {
  temp_dir dir;
  make_pdf(dir / "locked.pdf", {"secret text here"}, {.user_password = "pw"});
  context ctx;
  document doc = ctx.open_pdf(dir / "locked.pdf");
  EXPECT_TRUE(doc.needs_password());
}

TEST(mupdf_page, search_returns_every_hit_past_the_first_buffer) {
  temp_dir dir;
  // 30 lines of 20 words: 600 hits, more than the first buffer holds.
  make_pdf(dir / "many.pdf", {repeated_page("word", 30, 20), "no match here"});
  context ctx;
  document doc = ctx.open_pdf(dir / "many.pdf");
  auto hits = doc.load_page(0).search("WORD");
  ASSERT_EQ(hits.size(), 600u);
  for (const auto& hit : hits) EXPECT_EQ(hit.size(), 1u);
  EXPECT_TRUE(doc.load_page(1).search("word").empty());
  auto phrase = doc.load_page(1).search("no   match");
  EXPECT_EQ(phrase.size(), 1u);
}

TEST(mupdf_page, highlights_graft_and_write_round_trip) {
  temp_dir dir;
  make_pdf(dir / "src.pdf", {"alpha beta", "beta gamma beta", "delta"});
  context ctx;
  document src = ctx.open_pdf(dir / "src.pdf");
  document one = ctx.create_pdf();
  one.graft_page(src, 1);
  EXPECT_THROW(one.graft_page(src, 3), error);
  {
    page p = one.load_page(0);
    for (const auto& hit : p.search("beta")) p.add_highlight(hit);
  }
  std::string bytes = one.write_to_memory();
  EXPECT_EQ(testing::page_count_of(bytes), 1);
  auto rects = testing::highlight_rects(bytes);
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].size(), 2u);
  EXPECT_LT(rects[0][0].x0, rects[0][0].x1);
  EXPECT_LT(rects[0][0].x1, rects[0][1].x0);  // second hit lies to the right of the first
}

TEST(mupdf_hebrew, real_files_give_their_text_in_reading_order) {
  const std::filesystem::path fixtures = VELMORA_FIXTURES_DIR "/hebrew";
  struct case_t {
    const char* name;
    int page;
    // A line of the first page as a reader reads it, and what MuPDF alone made of it.
    std::string reads;
    std::string not_reads;
  };
  // The Typst file, despite its folder, holds English text only.
  const case_t cases[] = {
      {"lualatex-book-example.pdf", 0, "ספר בדיקה לתבנית", "ספרבדיקהלתבנית"},
      {"typst-manual.pdf", 0, "Suppressing numbering", ""},
      {"word365-lab-exercise.pdf", 0, "מעבדת הוראה הפקולטה לפיסיקה", "הקיסיפל הטלוקפה"},
      {"xelatex-calculus-summary.pdf", 0, "סיכום לפי אביב צנזור", "רוזנצ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context ctx;
    document doc = ctx.open_pdf(fixtures / c.name);
    ASSERT_GT(doc.page_count(), 0);
    const std::string text = doc.load_page(c.page).extract_text();
    EXPECT_NE(text.find(c.reads), std::string::npos) << text;
    if (!c.not_reads.empty()) {
      EXPECT_EQ(text.find(c.not_reads), std::string::npos) << text;
    }
    // Every page opens and gives text.
    for (int i = 0; i < doc.page_count(); ++i) (void)doc.load_page(i).extract_text();
  }
}

TEST(mupdf_limits, memory_cap_turns_into_an_error) {
  temp_dir dir;
  make_pdf(dir / "big.pdf", {"small page", repeated_page("abcdefgh", 400, 40)});
  // Find what an ordinary page needs, then give less than the big page wants.
  context probe;
  {
    document doc = probe.open_pdf(dir / "big.pdf");
    (void)doc.load_page(1).extract_text();
  }
  ASSERT_GT(probe.peak_bytes(), std::size_t{8} << 20);
  context ctx(limits{.max_memory = std::size_t{6} << 20});
  document doc = ctx.open_pdf(dir / "big.pdf");
  EXPECT_NE(doc.load_page(0).extract_text().find("small page"), std::string::npos);
  try {
    (void)doc.load_page(1).extract_text();
    ADD_FAILURE() << "no error past the memory cap";
  } catch (const error& e) {
    EXPECT_NE(std::string(e.what()).find("memory"), std::string::npos) << e.what();
    EXPECT_EQ(e.why(), error::cause::memory_limit);
  }
  EXPECT_LE(ctx.peak_bytes(), std::size_t{6} << 20);
  // The context stays usable for ordinary pages after the refusal.
  EXPECT_NE(doc.load_page(0).extract_text().find("small page"), std::string::npos);
}

double seconds_to_extract(document& doc, int index) {
  auto start = std::chrono::steady_clock::now();
  (void)doc.load_page(index).extract_text();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(mupdf_limits, page_time_limit_aborts_the_page) {
  temp_dir dir;
  make_pdf(dir / "slow.pdf", {repeated_page("abcdefgh", 1600, 40), "quick"});
  // A limit far below the heavy page's time and far above the light one's, on this machine
  // and build (sanitizers slow both alike).
  double heavy = 0, light = 0;
  {
    context probe;
    document doc = probe.open_pdf(dir / "slow.pdf");
    // The quickest of a few tries: other processes only ever add time.
    heavy = seconds_to_extract(doc, 0);
    light = seconds_to_extract(doc, 1);
    for (int i = 0; i < 3; ++i) {
      heavy = std::min(heavy, seconds_to_extract(doc, 0));
      light = std::min(light, seconds_to_extract(doc, 1));
    }
  }
  if (heavy < 30 * light) GTEST_SKIP() << "timings too close: " << heavy << " s, " << light << " s";
  // A quarter of the heavy page's time leaves the light page a wide margin, also when the
  // machine is loaded and a thread waits for a core.
  context ctx(limits{.max_page_seconds = heavy / 4});
  document doc = ctx.open_pdf(dir / "slow.pdf");
  // The seconds until the heavy page's run is given up, the quickest of a few tries (other
  // processes only ever add time), and the error each try ended with.
  const auto seconds_to_abort = [&](const auto& run_heavy_page) {
    double quickest = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      try {
        run_heavy_page();
        ADD_FAILURE() << "no error past the time limit";
      } catch (const error& e) {
        EXPECT_NE(std::string(e.what()).find("longer than"), std::string::npos) << e.what();
        EXPECT_EQ(e.why(), error::cause::time_limit);
      }
      quickest =
          std::min(quickest,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (quickest < heavy / 2) break;
    }
    return quickest;
  };
  // Aborted well before the page would have been done.
  EXPECT_LT(seconds_to_abort([&] { (void)doc.load_page(0).extract_text(); }), heavy / 2);
  EXPECT_EQ(doc.load_page(1).extract_text(), "quick\n\n");

  // A search runs the page too, and is held to the same limit.
  EXPECT_LT(seconds_to_abort([&] { (void)doc.load_page(0).search("abcdefgh"); }), heavy / 2);
  EXPECT_EQ(doc.load_page(1).search("quick").size(), 1u);
}

TEST(mupdf_threads, contexts_on_many_threads_extract_at_once) {
  temp_dir dir;
  std::vector<std::string> pages;
  for (int i = 0; i < 20; ++i) pages.push_back("page number " + std::to_string(i + 1));
  make_pdf(dir / "shared.pdf", pages);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        context ctx;
        document doc = ctx.open_pdf(dir / "shared.pdf");
        for (int i = 0; i < doc.page_count(); ++i) {
          std::string want = "page number " + std::to_string(i + 1) + "\n\n";
          if (doc.load_page(i).extract_text() != want) ++mismatches;
        }
        auto hits = doc.load_page(3).search("number");
        if (hits.size() != 1) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace velmora::pdf

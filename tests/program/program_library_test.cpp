// The real program's library: Hebrew folder and file names, names beyond U+FFFF and long paths
// scanned, indexed, searched and highlighted; watched folders followed; a root that is away; a
// network root; and the memory an indexing run gives back.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "program/program_fixture.hpp"
#include "support/heartbeats.hpp"
#include "support/pdf_maker.hpp"
#include "support/pdf_objects.hpp"
#include "support/wait_until.hpp"

namespace velmora::program_tests {
namespace {

// A library with Hebrew folder and file names, names beyond U+FFFF and a path beyond 260
// characters, generated PDFs in English, Hebrew and Chinese (in a font it does not embed) and a
// real Hebrew document, scanned, indexed and searched through the routes.
TEST_F(program_test, a_hebrew_library_is_scanned_indexed_searched_and_highlighted) {
  const fs::path root = dir / "lib";
  const fs::path hebrew_folder = root / books / shalom;
  testing::make_pdf(root / "english.pdf", {"nothing here", "the quantum harmonic oscillator"});
  const fs::path beyond_file = root / beyond / (beyond + ".pdf");
  testing::make_pdf(beyond_file, {"a shelf of emoji", "named beyond the basic plane"});
  const fs::path deep_file =
      root / std::string(90, 'd') / std::string(90, 'e') / std::string(90, 'f') / "deep.pdf";
  testing::make_pdf(deep_file, {"far down the folders"});
  const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87\xe6\xa3\x80\xe7\xb4\xa2";  // 中文检索
  const fs::path chinese_file = root / "chinese.pdf";
  write_file(chinese_file,
             testing::chinese_pdf_without_font(chinese + " \xe5\x85\xa8\xe6\x96\x87"));
  testing::glyph_run hebrew_line;
  hebrew_line.text =
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d";  // שלום עולם
  hebrew_line.x = 300;
  hebrew_line.order = testing::glyph_run::drawing::right_to_left;
  testing::make_glyph_pdf(hebrew_folder / (shalom + ".pdf"), {{hebrew_line}});
  fs::copy_file(fs::path(VELMORA_FIXTURES_DIR) / "hebrew" / "word365-lab-exercise.pdf",
                hebrew_folder / "word365-lab-exercise.pdf");

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  post_json("/update_paths", {{"paths", json::array({kind().system_name(root) + "/"})}});
  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  wait_until_idle("/scan_status", "is_scanning");
  const json scan = get_json("/scan_status");
  EXPECT_EQ(scan, (json{{"is_scanning", false}, {"total_files", 6}, {"done", true}}));

  const std::string english = kind().library_path(root / "english.pdf");
  const std::string generated = kind().library_path(hebrew_folder / (shalom + ".pdf"));
  const std::string real = kind().library_path(hebrew_folder / "word365-lab-exercise.pdf");
  const std::string named_beyond = kind().library_path(beyond_file);
  const std::string deep = kind().library_path(deep_file);
  ASSERT_GT(kind().system_name(deep_file).size(), 260u);
  const std::string in_chinese = kind().library_path(chinese_file);
  const json tree = get_json("/get_tree");
  std::vector<std::string> flat;
  for (const auto& entry : tree.at("flat")) flat.push_back(entry.at("p"));
  std::sort(flat.begin(), flat.end());
  std::vector<std::string> expected = {english, generated, real, named_beyond, deep, in_chinese};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(flat, expected);
  EXPECT_NE(tree.at("tree").dump().find(books), std::string::npos);

  EXPECT_EQ(get_json("/index_start"), (json{{"status", "started"}}));
  wait_until_idle("/index_status", "is_indexing");

  const struct {
    const char* name;
    std::string phrase;
    std::string path;
    int page;
  } searches[] = {
      {"English, generated", "quantum harmonic", english, 2},
      {"Hebrew, generated", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
       generated, 1},
      {"Hebrew, a real document",
       "\xd7\xa7\xd7\x91\xd7\xa6\xd7\x99 \xd7\xa0\xd7\xaa\xd7\x95\xd7\xa0\xd7\x99\xd7\x9d", real,
       1},  // קבצי נתונים
      {"a name beyond U+FFFF", "beyond the basic plane", named_beyond, 2},
      {"a path beyond 260 characters", "far down the folders", deep, 1},
      {"Chinese, in a font the file does not embed", chinese, in_chinese, 1},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.name);
    const json found = get_json("/search?q=" + query_escape(s.phrase));
    ASSERT_TRUE(found.is_array());
    bool on_page = false;
    for (const auto& hit : found)
      on_page = on_page || (hit.at("path") == s.path && hit.at("page") == s.page);
    EXPECT_TRUE(on_page) << found.dump();

    const auto whole = get("/pdf?path=" + query_escape(s.path) + "&q=" + query_escape(s.phrase));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "application/pdf");
    const auto rects = testing::highlight_rects(whole.body);
    ASSERT_GE(rects.size(), static_cast<std::size_t>(s.page));
    EXPECT_GE(rects[static_cast<std::size_t>(s.page - 1)].size(), 1u);

    const auto preview = get("/preview_page?path=" + query_escape(s.path) +
                             "&page=" + std::to_string(s.page) + "&q=" + query_escape(s.phrase));
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(testing::page_count_of(preview.body), 1);
    const auto preview_rects = testing::highlight_rects(preview.body);
    ASSERT_EQ(preview_rects.size(), 1u);
    EXPECT_GE(preview_rects[0].size(), 1u);
  }
  EXPECT_EQ(get("/pdf?path=" + query_escape(kind().library_path(root / "missing.pdf"))).status,
            404);

  // Favourites keep the Hebrew name; the whole document without a phrase is the file itself.
  EXPECT_EQ(post_json("/fav_toggle", {{"path", generated}}),
            (json{{"status", "ok"}, {"added", true}}));
  EXPECT_EQ(get_json("/fav_list"),
            json::array({json{{"path", generated}, {"name", shalom + ".pdf"}}}));
  EXPECT_EQ(get("/pdf?path=" + query_escape(generated)).body,
            read_file(hebrew_folder / (shalom + ".pdf")));
  EXPECT_EQ(get("/pdf?path=" + query_escape(named_beyond)).body, read_file(beyond_file));
  EXPECT_EQ(get("/pdf?path=" + query_escape(deep)).body, read_file(deep_file));
  // Every file was read whole: none is listed in the library's health.
  EXPECT_EQ(get_json("/library_health").at("files"), json::array());
  EXPECT_EQ(process->output(), "");
}

// With watching on, PDFs added, changed, renamed, moved between roots and removed, and a folder
// renamed, are in the library and its search without any request for a scan or a run; a burst of
// new files is one scan and one run.
TEST_F(program_test, a_watched_library_follows_its_folders) {
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  testing::make_pdf(first / "sub" / "start.pdf", {"the starting document"});
  fs::create_directories(second);
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const testing::heartbeats beating(port);
  post_json("/update_paths",
            {{"paths", json::array({kind().system_name(first), kind().system_name(second)})}});
  EXPECT_EQ(post_json("/watch_settings", {{"enabled", true}}), (json{{"status", "ok"}}));
  const auto watch_status = [&] { return get_json("/watch_status"); };
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const json s = watch_status();
        return s.value("watching", false) && s.value("idle", false) &&
               s.value("runs_started", 0) >= 1;
      },
      60s, 100ms))
      << watch_status().dump();
  EXPECT_EQ(watch_status().at("watched_folders"), 3);
  const auto search = [&](const std::string& phrase) {
    std::vector<std::string> paths;
    const json hits = get_json("/search?q=" + query_escape(phrase));
    for (const json& hit : hits) paths.push_back(hit.at("path"));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
  };
  const auto library_path = [&](const fs::path& path) { return kind().library_path(path); };
  using paths = std::vector<std::string>;
  EXPECT_EQ(search("starting document"), paths{library_path(first / "sub" / "start.pdf")});

  const struct {
    const char* name;
    std::function<void()> change;
    std::string phrase;
    paths found;
  } steps[] = {
      {"a PDF added",
       [&] { testing::make_pdf(first / "new.pdf", {"a quasar telescope"}); },
       "quasar telescope",
       {library_path(first / "new.pdf")}},
      {"a PDF written again",
       [&] {
         testing::make_pdf(first / "new.pdf", {"a pulsar telescope"});
         fs::last_write_time(first / "new.pdf",
                             fs::last_write_time(first / "new.pdf") + std::chrono::seconds(2));
       },
       "pulsar telescope",
       {library_path(first / "new.pdf")}},
      {"the old text is gone", [] {}, "quasar telescope", {}},
      {"a PDF renamed",
       [&] { fs::rename(first / "new.pdf", first / "renamed.pdf"); },
       "pulsar telescope",
       {library_path(first / "renamed.pdf")}},
      {"a PDF moved to the other root",
       [&] { fs::rename(first / "renamed.pdf", second / "renamed.pdf"); },
       "pulsar telescope",
       {library_path(second / "renamed.pdf")}},
      {"a folder renamed",
       [&] { fs::rename(first / "sub", first / "moved"); },
       "starting document",
       {library_path(first / "moved" / "start.pdf")}},
      {"a PDF removed", [&] { fs::remove(second / "renamed.pdf"); }, "pulsar telescope", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_TRUE(testing::wait_until([&] { return search(step.phrase) == step.found; }, 60s, 100ms))
        << "found in: " << json(search(step.phrase)).dump();
  }

  // A burst of new files, in a folder of its own: one scan, one run.
  ASSERT_TRUE(testing::wait_until([&] { return watch_status().value("idle", false); }, 60s, 100ms));
  const json before = watch_status();
  const fs::path burst = second / "burst";
  testing::make_pdf(dir / "model.pdf", {"one of the burst"});
  fs::create_directories(burst);
  for (int i = 0; i < 100; ++i)
    fs::copy_file(dir / "model.pdf", burst / ("b" + std::to_string(i) + ".pdf"));
  EXPECT_TRUE(
      testing::wait_until([&] { return search("one of the burst").size() == 100; }, 60s, 100ms));
  ASSERT_TRUE(testing::wait_until([&] { return watch_status().value("idle", false); }, 60s, 100ms));
  const json after = watch_status();
  EXPECT_EQ(after.at("scans_started").get<int>() - before.at("scans_started").get<int>(), 1);
  EXPECT_EQ(after.at("runs_started").get<int>() - before.at("runs_started").get<int>(), 1);
  EXPECT_EQ(beating.unanswered(), 0);
  EXPECT_EQ(process->output(), "");
}

// A root that is away (an unplugged drive) is shown offline and keeps its documents listed and
// searchable through the scans Velmora starts by itself; when it is back nothing is read again.
// Only a scan the user asks for while it is away removes them, and says how many.
TEST_F(program_test, a_root_that_is_away_costs_nothing_when_it_returns) {
  const fs::path home = dir / "home";
  const fs::path drive = dir / "drive";
  testing::make_pdf(home / "home.pdf", {"a document at home"});
  for (int i = 0; i < 3; ++i)
    testing::make_pdf(drive / ("d" + std::to_string(i) + ".pdf"), {"a document on the drive"});
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const testing::heartbeats beating(port);
  const std::string drive_root = kind().system_name(drive);
  post_json("/update_paths", {{"paths", json::array({kind().system_name(home), drive_root})}});
  const auto scan_and_read = [&](const std::string& route) {
    get_json(route);
    wait_until_idle("/scan_status", "is_scanning");
    get_json("/index_start");
    wait_until_idle("/index_status", "is_indexing");
    return get_json("/index_status").at("total_files").get<int>();
  };
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 4);
  const auto listed = [&] { return get_json("/library_list").at("files").size() / 2; };
  ASSERT_EQ(listed(), 4u);

  fs::rename(drive, dir / "unplugged");
  ASSERT_TRUE(testing::wait_until(
      [&] { return get_json("/watch_status").at("offline_roots") == json::array({drive_root}); },
      60s, 100ms));
  EXPECT_EQ(get_json("/watch_status").at("offline_documents"), json::array({3}));
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 0);
  EXPECT_EQ(listed(), 4u);
  EXPECT_EQ(get_json("/search?q=" + query_escape("document on the drive")).size(), 3u);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away"),
            json::parse(R"([{"root": )" + json(drive_root).dump() +
                        R"(, "present": false, "documents": 3, "kept": true}])"));

  fs::rename(dir / "unplugged", drive);
  EXPECT_TRUE(testing::wait_until(
      [&] { return get_json("/watch_status").at("offline_roots").empty(); }, 60s, 100ms));
  EXPECT_EQ(scan_and_read("/auto_scan_start"), 0) << "files were read again";

  fs::rename(drive, dir / "unplugged");
  EXPECT_EQ(scan_and_read("/scan_start"), 0);
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away").at(0).at("kept"), false);
  EXPECT_EQ(get_json("/watch_status").at("last_scan").at("roots_away").at(0).at("documents"), 3);
  EXPECT_EQ(beating.unanswered(), 0);
  EXPECT_EQ(process->output(), "");
}

// A size from the process's /proc status ("VmRSS" now, "VmHWM" the peak), in bytes (Linux).
std::size_t status_bytes(pid_t pid, const std::string& field) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 1)) * 1024;
}

// After an indexing run the program gives its memory back: within seconds its resident size is
// back near its start-up size, however much the readers took meanwhile. (It kept about 70 % of
// what the run had taken while freed blocks stayed in the C library's arenas.)
TEST_F(program_test, after_an_indexing_run_the_memory_goes_back) {
  if (kind().windows()) GTEST_SKIP() << "resident sizes are read from /proc";
  const fs::path root = dir / "lib";
  // Pages dense with distinct words, as in a manual, in long documents (read in ranges through
  // the page map) and short ones.
  std::string page;
  for (int line = 0; line < 60; ++line) {
    for (int word = 0; word < 14; ++word)
      page += "w" + std::to_string(line * 131 + word * 7919) + "x" + std::to_string(word) + " ";
    page += "\n";
  }
  fs::create_directories(root);
  testing::make_pdf(dir / "long.pdf", std::vector<std::string>(400, page));
  testing::make_pdf(dir / "short.pdf", std::vector<std::string>(10, page));
  for (int i = 0; i < 160; ++i)
    fs::copy_file(dir / (i % 8 == 0 ? "long.pdf" : "short.pdf"),
                  root / (std::to_string(i) + ".pdf"));

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  get_json("/get_init");
  const std::size_t at_start = status_bytes(process->pid(), "VmRSS");
  post_json("/update_paths", {{"paths", json::array({kind().system_name(root)})}});
  get_json("/scan_start");
  wait_until_idle("/scan_status", "is_scanning");
  get_json("/index_start");
  wait_until_idle("/index_status", "is_indexing");
  ASSERT_EQ(get_json("/index_status").value("processed", 0), 160);

  // Generous: two thirds of what the run took above the start-up size are given back, with
  // 16 MB to spare, within 10 s of the run's end.
  const std::size_t peak = status_bytes(process->pid(), "VmHWM");
  const std::size_t bound =
      at_start + (peak - std::min(peak, at_start)) / 3 + (std::size_t{16} << 20);
  std::size_t resident = 0;
  testing::wait_until(
      [&] {
        resident = status_bytes(process->pid(), "VmRSS");
        if (resident <= bound) return true;
        get("/heartbeat");
        return false;
      },
      10s, 200ms);
  EXPECT_LE(resident, bound) << (resident >> 20) << " MB resident after the run, "
                             << (at_start >> 20) << " MB at start, " << (peak >> 20)
                             << " MB at the peak";
}

// Windows only: a root on a network share (\\SERVER\share), which wine shows for the link
// dosdevices/unc/SERVER/share of its prefix.
TEST_F(program_test, a_network_root_keeps_its_two_slashes_through_scan_search_and_delivery) {
  if (!kind().windows()) GTEST_SKIP() << "network roots are a Windows form";
  const std::string server = "velmora-" + std::to_string(::getpid());
  const fs::path unc = kind().windows_build / "wine-prefix" / "dosdevices" / "unc" / server;
  fs::create_directories(unc);
  const fs::path share = dir / "share";
  fs::create_directories(share / books);
  fs::create_symlink(share, unc / "share");
  struct remove_link {
    fs::path path;
    ~remove_link() { fs::remove_all(path); }
  } cleanup{unc};
  testing::make_pdf(share / books / "notes.pdf", {"a network share of lecture notes"});

  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  post_json("/update_paths", {{"paths", json::array({"\\\\" + server + "\\share\\"})}});
  get_json("/scan_start");
  wait_until_idle("/scan_status", "is_scanning");
  const std::string path = "//" + server + "/share/" + books + "/notes.pdf";
  const json tree = get_json("/get_tree");
  ASSERT_EQ(tree.at("flat").size(), 1u);
  EXPECT_EQ(tree.at("flat")[0].at("p"), path);
  EXPECT_EQ(tree.at("flat")[0].at("d"), books);

  get_json("/index_start");
  wait_until_idle("/index_status", "is_indexing");
  const json found = get_json("/search?q=" + query_escape("lecture notes"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("path"), path);
  const auto whole = get("/pdf?path=" + query_escape(path) + "&q=" + query_escape("lecture notes"));
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(testing::highlight_rects(whole.body).at(0).size(), 1u);
}

}  // namespace
}  // namespace velmora::program_tests

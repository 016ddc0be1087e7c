/*
 * Sends real HTTP requests to a test server and checks what the scan, tree and library list routes
 * answer and which files they leave in the data folder. The fixture puts its own settings store
 * and scan record into the server's context, so a test sets the roots through `settings`, starts a
 * scan over HTTP and follows it by request or in the record itself. A scan writes the tree file
 * and both tree answers are made from it, so several tests write that file by hand and need no
 * scan. A test that does scan has to let it end before it reads the result.
 */
#include "server/library_routes.hpp"

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/scan_status.hpp"
#include "schema/tables.hpp"
#include "server/answers.hpp"
#include "server/compressed_tree.hpp"
#include "server/gzip.hpp"
#include "server/library_list.hpp"
#include "settings/config_store.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;

// The real server with the real route table on a port of its own, over a data folder in a
// temporary directory.
class library_routes_test : public ::testing::Test {
 protected:
  // The context receives pointers to members of this fixture, so they have to be set here, before
  // a test sends its first request.
  library_routes_test()
      : locations(server.context().locations),
        settings(locations.CONFIG_FILE, locations.DATA_DIR),
        dir(server.folder()) {
    // A scan opens this database and fails if it cannot, so the tables are made before one can
    // start.
    schema::init_db(locations.DB_PATH);
    server.context().current_config = &settings;
    server.context().scan = &scan;
  }

  // A scan thread still running would meet freed records.
  ~library_routes_test() override { wait_for_scan_end(); }

  testing::http_reply get(const std::string& path) {
    return testing::send_request(server.port(), "GET", path);
  }

  // A wrong status or type is recorded without stopping the test. With exceptions turned off, a
  // body that is not JSON parses to a discarded value, which then fails the caller's comparison.
  json get_json(const std::string& path) {
    const testing::http_reply reply = get(path);
    EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
    EXPECT_NE(reply.header("Content-Type").find("application/json"), std::string::npos);
    return json::parse(reply.body, nullptr, false);
  }

  // Reads the shared record directly, without a request. The condition already holds when no scan
  // was started, so the destructor can call this after every test.
  void wait_for_scan_end() {
    testing::wait_or_abort([this] { return !scan.snapshot().is_scanning; }, "a scan");
  }

  // Has to stay the first member: `locations` and `dir` refer into it, and `settings` takes its
  // paths from `locations`. Members are destroyed in reverse order, so `settings` and `scan` go
  // while the server still stands.
  testing::test_server server;
  const data_locations& locations;
  settings::config_store settings;
  library::scan_status scan;
  const testing::temp_dir& dir;
};

// A missing tree file is no error: both routes answer 200 with an empty result of the usual shape.
// Those two are compared as text, so the order of the keys counts too.
TEST_F(library_routes_test, before_the_first_scan) {
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 0}, {"done", false}}));
  EXPECT_EQ(to_answer_text(get_json("/get_tree")), R"({"tree":{"children":[]},"flat":[]})");
  EXPECT_EQ(to_answer_text(get_json("/library_list")),
            R"({"ready":false,"folders":[],"labels":[],"files":[]})");
}

TEST_F(library_routes_test, a_scan_runs_in_the_background_and_its_tree_is_served) {
  const fs::path library = dir / "lib";
  // A name outside ASCII has to come back byte for byte, in the tree and in the list.
  const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf";
  testing::write_file(library / hebrew, "%PDF");
  // One file in each of 400 folders and the one directly in the library make the 401 expected
  // below.
  for (int i = 0; i < 400; ++i)
    testing::write_file(library / ("f" + std::to_string(i)) / "a.pdf", "%PDF");
  settings.set_root_paths(json::array({library.string()}));

  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  // A second start while the scan runs answers the same and changes nothing.
  const json during = get_json("/scan_status");
  EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
  // A quick scan may have ended before `during` was taken, so this is checked only if that answer
  // still shows it running.
  if (during.at("is_scanning") == true) {
    EXPECT_EQ(during.at("done"), false);
  }

  std::vector<std::int64_t> counts;
  // Asks again without a pause until the scan has ended and keeps each total seen on the way.
  for (;;) {
    const json status = get_json("/scan_status");
    counts.push_back(status.at("total_files").get<std::int64_t>());
    if (status.at("is_scanning") == false) {
      // The first answer that no longer says scanning must already say done; a client must not see
      // a finished scan with neither flag set.
      EXPECT_EQ(status.at("done"), true);
      break;
    }
  }
  // The total may stand still between two answers but must not fall while the scan runs.
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(counts.back(), 401);

  const json tree = get_json("/get_tree");
  EXPECT_EQ(tree.at("flat").size(), 401u);
  // The top node has a name of its own, not that of the root folder `lib`.
  EXPECT_EQ(tree.at("tree").at("name"), "\xd7\xa1\xd7\xa4\xd7\xa8\xd7\x99\xd7\x9d");
  EXPECT_EQ(tree.at("flat")[0].at("n"), hebrew);  // the root folder's own file comes first
  EXPECT_EQ(tree, json::parse(testing::read_file(locations.TREE_FILE)));

  // The page's list: the same files, each folder once, made and kept while the scan ended.
  const fs::path kept = kept_answer_file(tree_file_list, locations.DATA_DIR);
  ASSERT_TRUE(fs::exists(kept));
  const std::string kept_list = testing::read_file(kept);
  // Both sides are still compressed here, so this shows that the bytes of the kept file are what
  // goes out.
  EXPECT_EQ(
      testing::send_request(server.port(), "GET", "/library_list", {{"Accept-Encoding", "gzip"}})
          .body,
      kept_list);
  const json list = get_json("/library_list");
  EXPECT_EQ(list, library_list_of(tree));
  EXPECT_EQ(list.at("ready"), true);
  // The library folder itself and its 400 subfolders.
  EXPECT_EQ(list.at("folders").size(), 401u);
  // Two values stand in a row for each file, 2 × 401 = 802, and index 1 is the name of the first
  // file.
  EXPECT_EQ(list.at("files").size(), 802u);
  EXPECT_EQ(list.at("files")[1], hebrew);
}

TEST_F(library_routes_test, roots_changed_during_a_scan_apply_from_the_next_one) {
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  testing::write_file(first / "a.pdf", "%PDF");
  testing::write_file(second / "b.pdf", "%PDF");
  settings.set_root_paths(json::array({first.string()}));
  get_json("/scan_start");
  wait_for_scan_end();
  EXPECT_EQ(get_json("/get_tree").at("flat")[0].at("p"), (first / "a.pdf").string());

  settings.set_root_paths(json::array({second.string()}));
  get_json("/scan_start");
  wait_for_scan_end();
  const json flat = get_json("/get_tree").at("flat");
  // The second scan replaces the tree and does not add to it: with both roots' files the list
  // would hold two entries.
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].at("p"), (second / "b.pdf").string());
}

// A tree file in the written form, with non-ASCII names, and the answer it must give.
constexpr std::string_view written_tree =
    R"({"tree": {"name": "\u05e1\u05e4\u05e8\u05d9\u05dd", "type": "folder", "children": [)"
    R"({"name": "\u05de.pdf", "type": "file", "path": "/l/\u05de.pdf"}]}, )"
    R"("flat": [{"n": "\u05de.pdf", "p": "/l/\u05de.pdf", "d": "l"}]})";

// The two answers made from the tree file, and the answer each must give for `tree_text`.
struct tree_route {
  const char* path;
  // Works out the answer from the tree text without the server, so a test can compare the two.
  std::string (*expected)(std::string_view tree_text);
};
// The order matters: the test of the kept copies pairs index 0 and index 1 with their files.
const tree_route tree_routes[] = {
    {"/get_tree", [](std::string_view text) { return to_answer_text(json::parse(text)); }},
    {"/library_list",
     [](std::string_view text) { return to_answer_text(library_list_of(json::parse(text))); }},
};

TEST_F(library_routes_test, the_tree_goes_out_gzip_compressed_or_plain_never_otherwise) {
  testing::write_file(locations.TREE_FILE, std::string(written_tree));
  // Gzip goes out when it is named with a weight above 0, in any letter case or as `x-gzip`, or
  // when `*` covers it. A weight of 0 refuses it, and an entry for gzip itself outranks the star,
  // so `gzip;q=0, *` gets the plain form.
  const struct {
    const char* accept_encoding;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},  // Chromium's
      {"br", false},
      {"identity", false},
      {"", false},
      {"deflate, gzip;q=0, br", false},
      {"GZIP;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"x-gzip", true},
  };
  for (const tree_route& route : tree_routes) {
    const std::string expected = route.expected(written_tree);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.path) + " " + c.accept_encoding);
      const testing::http_reply reply = testing::send_request(
          server.port(), "GET", route.path, {{"Accept-Encoding", c.accept_encoding}});
      ASSERT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      // Expected on the plain answers too, since a cache has to keep the two forms apart whichever
      // it saw first.
      EXPECT_EQ(reply.header("Vary"), "Accept-Encoding");
      EXPECT_EQ(reply.header("Content-Encoding"), c.gzip ? "gzip" : "");
      // A body that does not decompress becomes the text "not gzip" and fails the comparison,
      // where reading an empty optional would be undefined.
      EXPECT_EQ(c.gzip ? gzip_decompress(reply.body).value_or("not gzip") : reply.body, expected);
    }
  }
}

TEST_F(library_routes_test, a_tree_asked_for_again_unchanged_answers_not_modified) {
  for (const tree_route& route : tree_routes) {
    SCOPED_TRACE(route.path);
    testing::write_file(locations.TREE_FILE, std::string(written_tree));
    const testing::http_reply first = get(route.path);
    const std::string tag = first.header("ETag");
    ASSERT_TRUE(tag.starts_with("W/\"")) << tag;
    const auto again = [&](const std::string& if_none_match) {
      return testing::send_request(server.port(), "GET", route.path,
                                   {{"If-None-Match", if_none_match}});
    };
    // Four ways to name the current tag: as it was sent, without its `W/` (`substr(2)` drops those
    // two characters), second in a list, and the star that matches whatever is there. The
    // comparison is weak, so the missing `W/` makes no difference.
    for (const std::string& value : {tag, tag.substr(2), "\"other\", " + tag, std::string("*")}) {
      SCOPED_TRACE(value);
      const testing::http_reply unchanged = again(value);
      EXPECT_EQ(unchanged.status, 304);
      EXPECT_EQ(unchanged.body, "");
    }
    // A tag that does not match gets the full answer again.
    EXPECT_EQ(again("W/\"other\"").body, first.body);

    std::string other(written_tree);
    // Changes one letter of the first path and keeps the length, so the size of the file cannot
    // give the change away.
    other.replace(other.find("/l/"), 3, "/m/");
    testing::write_file(locations.TREE_FILE, other);
    const testing::http_reply changed = again(tag);
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.header("ETag"), tag);
    EXPECT_EQ(changed.body, route.expected(other));
  }
}

TEST_F(library_routes_test, the_compressed_tree_is_kept_while_the_tree_stays_the_same) {
  const struct {
    tree_route route;
    fs::path kept;
  } cases[] = {
      {tree_routes[0], kept_answer_file(tree_file_content, locations.DATA_DIR)},
      {tree_routes[1], kept_answer_file(tree_file_list, locations.DATA_DIR)},
  };
  // With one shared file the two answers would overwrite each other's copy.
  EXPECT_NE(cases[0].kept, cases[1].kept);
  for (const auto& [route, kept] : cases) {
    SCOPED_TRACE(route.path);
    const auto get_gzip = [&] {
      return testing::send_request(server.port(), "GET", route.path, {{"Accept-Encoding", "gzip"}});
    };
    testing::write_file(locations.TREE_FILE, std::string(written_tree));
    const std::string first = get_gzip().body;
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(testing::read_file(kept), first);

    // While the tree file holds the same text, the kept copy is what goes out, as it stands.
    const std::string mark = *gzip_comment(first);
    // Puts other content under the mark of the real copy. Getting it back proves that the server
    // did not make the answer anew from the tree.
    testing::write_file(kept, gzip_compress("{\"kept\": true}", mark));
    EXPECT_EQ(gzip_decompress(get_gzip().body), "{\"kept\": true}");
    // The plain answer comes from the kept copy as well, decompressed.
    EXPECT_EQ(testing::send_request(server.port(), "GET", route.path).body, "{\"kept\": true}");

    // A new tree (a scan wrote it, or it was changed by hand) makes a new copy.
    std::string other(written_tree);
    other.replace(other.find("/l/"), 3, "/m/");
    testing::write_file(locations.TREE_FILE, other);
    EXPECT_EQ(gzip_decompress(get_gzip().body), route.expected(other));
    EXPECT_NE(testing::read_file(kept), first);

    // A copy damaged on the disk under a whole mark (cut short, or a byte changed) is not
    // trusted for either answer, and is made again.
    const std::string whole = testing::read_file(kept);
    std::string changed = whole;
    // An exclusive or with a value other than 0 always alters the byte.
    changed[changed.size() / 2] ^= 0x55;
    // The last 10 bytes take in the whole gzip trailer, 8 bytes of checksum and length, and 2
    // bytes before it.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 10), changed}) {
      testing::write_file(kept, damaged);
      EXPECT_EQ(gzip_decompress(get_gzip().body), route.expected(other));
      // The copy made again is the same byte for byte, so equal input has to compress to equal
      // output.
      EXPECT_EQ(testing::read_file(kept), whole);
      // The gzip request has just repaired the file, so it is damaged again for the plain request
      // to meet.
      testing::write_file(kept, damaged);
      EXPECT_EQ(testing::send_request(server.port(), "GET", route.path).body,
                route.expected(other));
    }

    // Before any scan there is nothing to keep; a broken tree is a server error whatever is
    // kept.
    testing::write_file(locations.TREE_FILE, "{\"tree\": ");
    EXPECT_EQ(get_gzip().status, 500);
  }
  // Each answer's copy is its own: the other's mark is not taken for it.
  testing::write_file(locations.TREE_FILE, std::string(written_tree));
  const std::string tree_copy =
      testing::send_request(server.port(), "GET", "/get_tree", {{"Accept-Encoding", "gzip"}}).body;
  // This copy is whole and made from the current tree file; only its mark shows that it belongs to
  // the other route.
  testing::write_file(cases[1].kept, tree_copy);
  EXPECT_EQ(testing::send_request(server.port(), "GET", "/library_list").body,
            tree_routes[1].expected(written_tree));
}

TEST_F(library_routes_test, unreadable_tree_file_is_a_bare_server_error) {
  // JSON cut short, a byte order mark before a valid object, and a byte inside a text that is not
  // UTF-8.
  for (const char* content : {"{\"tree\": ", "\xEF\xBB\xBF{}", "{\"flat\": \"\xff\"}"}) {
    for (const char* route : {"/get_tree", "/library_list"}) {
      SCOPED_TRACE(std::string(route) + " " + content);
      testing::write_file(locations.TREE_FILE, content);
      const testing::http_reply reply = get(route);
      EXPECT_EQ(reply.status, 500);
      // The error must not tell the client which file failed.
      EXPECT_EQ(reply.body.find("tree.json"), std::string::npos) << reply.body;
    }
  }
  // The other routes go on working.
  EXPECT_EQ(get_json("/scan_status").at("is_scanning"), false);
}

TEST_F(library_routes_test, a_failed_scan_ends_and_a_new_one_can_start) {
  testing::write_file(dir / "lib" / "a.pdf", "%PDF");
  settings.set_root_paths(json::array({(dir / "lib").string()}));
  fs::rename(locations.DB_PATH, dir / "moved.db");
  fs::create_directory(locations.DB_PATH);  // the database cannot be opened
  get_json("/scan_start");
  wait_for_scan_end();
  // `done` stays false, which tells a failed scan from one that ended well and found nothing.
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 0}, {"done", false}}));
  EXPECT_EQ(to_answer_text(get_json("/get_tree")), R"({"tree":{"children":[]},"flat":[]})");

  // `remove` deletes a directory only while it is empty; after that the real database can take its
  // name back.
  fs::remove(locations.DB_PATH);
  fs::rename(dir / "moved.db", locations.DB_PATH);
  get_json("/scan_start");
  wait_for_scan_end();
  EXPECT_EQ(get_json("/scan_status"),
            (json{{"is_scanning", false}, {"total_files", 1}, {"done", true}}));
}

// The settings store any value as the root list; a scan walks only its texts.
TEST_F(library_routes_test, a_scan_walks_the_texts_of_whatever_the_root_list_holds) {
  const fs::path library = dir / "lib";
  testing::write_file(library / "a.pdf", "%PDF");
  const std::string root = library.string();
  // Only texts directly inside an array count as roots: a bare text is not taken as a list of one,
  // and the text in the nested array is not reached.
  const struct {
    const char* name;
    json root_paths;
    std::size_t files;
  } cases[] = {
      {"null", json(nullptr), 0},
      {"a text", json(root), 0},
      {"an object", json{{"path", root}}, 0},
      {"entries that are not texts", json::array({1, nullptr, json::array({root})}), 0},
      {"texts among other entries", json::array({42, root, false}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set_root_paths(c.root_paths);
    EXPECT_EQ(get_json("/scan_start"), (json{{"status", "started"}}));
    wait_for_scan_end();
    // A scan with nothing to walk still ends as done and still leaves a tree to serve.
    EXPECT_EQ(get_json("/scan_status").at("done"), true);
    EXPECT_EQ(get_json("/get_tree").at("flat").size(), c.files);
  }
}

}  // namespace
}  // namespace velmora::server

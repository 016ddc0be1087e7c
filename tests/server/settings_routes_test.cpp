/*
 * Drives the settings routes through a real HTTP client and checks the status, the reply, what
 * later reads report and the exact text of config.json. Each test has its own temporary folder,
 * store and server thread, and the store is shared between the routes and the test. Tests that
 * need a given starting state write the file and then call load_config(), because the running
 * store would not otherwise hold it. The folder tests pass the version from one reply into the
 * next change, and a version that no longer fits the list is answered with 409 and the current
 * list.
 */
#include "server/settings_routes.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "settings/config_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::server {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::temp_dir;
using velmora::testing::write_file;

// The real route table served on a port of the system's choosing, with the settings in a
// temporary data folder.
class settings_routes_test : public ::testing::Test {
 protected:
  // The order matters: the context needs its paths and store before the server is built on it, and
  // the port must be bound before the client can be given its number.
  void SetUp() override {
    context.locations.DATA_DIR = data.path();
    context.locations.CONFIG_FILE = data / "config.json";
    // save_folder is read here, so a derived fixture has to change it earlier, in its constructor.
    store = std::make_unique<settings::config_store>(data / "config.json", save_folder);
    // The context gets a plain pointer; the fixture keeps ownership, so the store must live as
    // long as the server uses it.
    context.current_config = store.get();
    const auto table = route_table();
    server = std::make_unique<http_server>(context, std::vector<route>(table.begin(), table.end()));
    const int port = server->bind_any_port();
    ASSERT_GT(port, 0);
    listener = std::thread([this] { server->listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10, 0);
  }

  // stop() comes first because join() waits for listen() to return. The thread is not joinable
  // when SetUp() failed before starting it, and a thread still joinable when destroyed would end
  // the whole test program.
  void TearDown() override {
    server->stop();
    if (listener.joinable()) listener.join();
  }

  httplib::Result post_json(const std::string& path, const std::string& body) {
    return client->Post(path, body, "application/json");
  }

  json init() {
    const auto res = client->Get("/get_init");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }

  // The raw text rather than parsed JSON, so that comparisons also cover spacing, member order and
  // escapes.
  std::string config_text() { return read_file(data / "config.json"); }

  // Members are destroyed in reverse order, so the client and server go before the context and
  // store they work with, and the folder goes last.
  temp_dir data;
  fs::path save_folder = data.path();  // where saves put their temporary files
  std::unique_ptr<settings::config_store> store;
  app_context context;
  std::unique_ptr<http_server> server;
  std::thread listener;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(settings_routes_test, get_init_reports_the_defaults_and_ignores_query_parameters) {
  // The second target's query decodes to paths=["x"] and theme_mode=3, values that would show up
  // in the reply if the route read them.
  for (const char* target :
       {"/get_init", "/get_init?paths=%5B%22x%22%5D&theme_mode=3", "/get_init?"}) {
    SCOPED_TRACE(target);
    const auto res = client->Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"paths": [], "theme_mode": 0})"));
  }
  EXPECT_FALSE(fs::exists(data / "config.json")) << "reading creates no file";
}

TEST_F(settings_routes_test, update_paths_stores_the_value_exactly_as_received) {
  struct case_t {
    const char* name;
    std::string body;
    std::string paths;  // what /get_init reports afterwards, as JSON text
    std::string file;   // the settings file afterwards
  };
  const std::vector<case_t> cases = {
      {"missing member", "{}", "[]", R"({"root_paths": [], "theme_mode": 0})"},
      {"null", R"({"paths": null})", "null", R"({"root_paths": null, "theme_mode": 0})"},
      {"backslash paths", R"({"paths": ["C:\\Users\\Dana\\PDF", "\\\\server\\share\\"]})",
       R"(["C:\\Users\\Dana\\PDF", "\\\\server\\share\\"])",
       R"({"root_paths": ["C:\\Users\\Dana\\PDF", "\\\\server\\share\\"], "theme_mode": 0})"},
      {"duplicates and spaces kept", R"({"paths": ["/a", "/a", " /b/ ", ""]})",
       R"(["/a", "/a", " /b/ ", ""])",
       R"({"root_paths": ["/a", "/a", " /b/ ", ""], "theme_mode": 0})"},
      {"not an array", R"({"paths": {"k": 1.5}, "other": true})", R"({"k": 1.5})",
       R"({"root_paths": {"k": 1.5}, "theme_mode": 0})"},
      {"Hebrew letters", "{\"paths\": [\"/home/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D\"]}",
       "[\"/home/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D\"]",
       R"({"root_paths": ["/home/\u05e1\u05e4\u05e8\u05d9\u05dd"], "theme_mode": 0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = post_json("/update_paths", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"status": "ok"})"));
    EXPECT_EQ(init().at("paths"), json::parse(c.paths));
    EXPECT_EQ(config_text(), c.file);
  }
}

TEST_F(settings_routes_test, save_prefs_stores_any_theme_value) {
  struct case_t {
    const char* name;
    std::string body;
    std::string theme;
  };
  // The rows run in order on one store. "missing member" follows the row that stored "dark", so
  // its 0 shows that leaving the member out sets the default again rather than keeping the old
  // value.
  const std::vector<case_t> cases = {
      {"number", R"({"theme_mode": 2})", "2"},
      {"string", R"({"theme_mode": "dark"})", R"("dark")"},
      {"missing member", R"({"theme": 5})", "0"},
      {"fraction", R"({"theme_mode": 0.5})", "0.5"},
      {"null", R"({"theme_mode": null})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = post_json("/save_prefs", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"status": "ok"})"));
    EXPECT_EQ(init().at("theme_mode"), json::parse(c.theme));
  }
  // The file holds what the last row left, a null theme, beside the list of paths that no row
  // touched.
  EXPECT_EQ(config_text(), R"({"root_paths": [], "theme_mode": null})");
}

TEST_F(settings_routes_test, the_language_is_kept_after_the_known_settings) {
  const auto language = [&] { return json::parse(client->Get("/get_language")->body); };
  EXPECT_EQ(language(), json::parse(R"({"language": null})"));
  // These two saves put both known members in the file, so `before` has no language yet and serves
  // as the base for the texts expected below.
  EXPECT_EQ(post_json("/update_paths", R"({"paths": ["/lib"]})")->status, 200);
  EXPECT_EQ(post_json("/save_prefs", R"({"theme_mode": 2})")->status, 200);
  const std::string before = config_text();

  const auto saved = post_json("/save_language", R"({"language": "he"})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(json::parse(saved->body), json::parse(R"({"status": "ok"})"));
  EXPECT_EQ(language(), json::parse(R"({"language": "he"})"));
  // The known members keep their written form; the language follows them.
  EXPECT_EQ(config_text(), before.substr(0, before.size() - 1) + ", \"language\": \"he\"}");
  // The whole object is compared, so the language must not appear in the /get_init reply.
  EXPECT_EQ(init(), json::parse(R"({"paths": ["/lib"], "theme_mode": 2})"));
  EXPECT_EQ(post_json("/save_language", R"({"language": "en-GB"})")->status, 200);
  // `before` still lacks a language, so this text shows that "en-GB" replaced "he" and was not
  // added as a second member.
  EXPECT_EQ(config_text(), before.substr(0, before.size() - 1) + ", \"language\": \"en-GB\"}");

  // An object whose language is missing, not a string, empty, holding a quote, starting with a
  // hyphen or too long is refused with 400. A body that is not an object at all gets 500, as the
  // last line of the test shows.
  for (const char* body :
       {R"({})", R"({"language": 3})", R"({"language": ""})", R"({"language": "he\"x"})",
        R"({"language": "-he"})", R"({"language": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"}) {
    SCOPED_TRACE(body);
    const auto refused = post_json("/save_language", body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  // None of the refused bodies replaced the last accepted language.
  EXPECT_EQ(language(), json::parse(R"({"language": "en-GB"})"));
  EXPECT_EQ(post_json("/save_language", "[]")->status, 500);
}

TEST_F(settings_routes_test, bodies_that_are_not_objects_change_nothing) {
  // The values differ from the defaults and "extra" is a member the routes do not know, so a
  // reset, or a rewrite that dropped it, would show in the file's text.
  const std::string before = R"({"root_paths": ["/keep"], "theme_mode": 1, "extra": 2})";
  write_file(data / "config.json", before);
  // The file was written behind the store's back; without this the store would still hold the
  // defaults.
  store->load_config();

  struct case_t {
    const char* path;
    std::string body;
    std::string content_type;
    int status;
  };
  // JSON that parses but is not an object gives 500, another content type gives 415 even when the
  // body itself would be valid, and text that does not parse, including an empty body, gives 400.
  // The 400 row for /update_paths lacks its closing brace.
  const std::vector<case_t> cases = {
      {"/update_paths", R"(["/new"])", "application/json", 500},
      {"/update_paths", "null", "application/json", 500},
      {"/update_paths", R"("/new")", "application/json", 500},
      {"/save_prefs", "3", "application/json", 500},
      {"/save_prefs", "true", "application/json", 500},
      {"/update_paths", "paths=%2Fnew", "application/x-www-form-urlencoded", 415},
      {"/save_prefs", R"({"theme_mode": 3})", "text/plain", 415},
      {"/update_paths", R"({"paths": ["/new"])", "application/json", 400},
      {"/save_prefs", "", "application/json", 400},
      // Nested deeper than any setting needs: refused rather than risking the thread's stack.
      {"/update_paths",
       "{\"paths\": " + std::string(400'000, '[') + std::string(400'000, ']') + "}",
       "application/json", 500},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters of the body are shown, as the deeply nested one is some 800,000
    // characters long.
    SCOPED_TRACE(std::string(c.path) + " " + c.content_type + " " + c.body.substr(0, 40));
    const auto res = client->Post(c.path, c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body.find("object"), std::string::npos) << "no failure details";
    // "extra" stays in the file but is not part of what /get_init reports.
    EXPECT_EQ(init(), json::parse(R"({"paths": ["/keep"], "theme_mode": 1})"));
    EXPECT_EQ(config_text(), before);
  }
}

// One library folder at a time, against the version the page saw.
class library_folder_routes_test : public settings_routes_test {
 protected:
  json roots() {
    const auto res = client->Get("/get_roots");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }

  // Posts {"path": folder, "version": version (left out when empty)} to `route`.
  httplib::Result change(const std::string& route, const std::string& folder,
                         const std::string& version) {
    // With no version in the body the server has nothing to compare, so the change is made on
    // whatever the list then is.
    json body = {{"path", folder}};
    if (!version.empty()) body["version"] = version;
    return post_json(route, body.dump());
  }
};

TEST_F(library_folder_routes_test, two_pages_that_each_add_a_folder_keep_both) {
  ASSERT_EQ(post_json("/update_paths", R"({"paths": ["/First"]})")->status, 200);
  // Both windows read the list before either changes it.
  const std::string seen = roots().at("version");
  // A second read gives the same version: reading alone does not change it.
  EXPECT_EQ(roots(), (json{{"paths", {"/First"}}, {"version", seen}}));

  const auto second = change("/add_root", "/Second", seen);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  const json after_second = json::parse(second->body);
  EXPECT_EQ(after_second.at("status"), "ok");
  EXPECT_EQ(after_second.at("paths"), json::parse(R"(["/First", "/Second"])"));
  // The change moved the version on, which is what makes `seen` out of date for the other window.
  EXPECT_NE(after_second.at("version"), seen);

  // The other window, not reloaded, names the version it saw: told that the list changed, with
  // the list as it stands, and nothing is lost.
  const auto stale = change("/add_root", "/Third", seen);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409);
  EXPECT_EQ(stale->get_header_value("Content-Type"), "application/json");
  // A refusal carries the current list and version, so the page can try again without another
  // request.
  EXPECT_EQ(json::parse(stale->body), (json{{"status", "stale"},
                                            {"paths", {"/First", "/Second"}},
                                            {"version", after_second.at("version")}}));
  EXPECT_EQ(init().at("paths"), json::parse(R"(["/First", "/Second"])"));

  // It makes its change again on what it was told.
  const auto third = change("/add_root", "/Third", after_second.at("version"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(json::parse(third->body).at("paths"),
            json::parse(R"(["/First", "/Second", "/Third"])"));
  EXPECT_EQ(config_text(), R"({"root_paths": ["/First", "/Second", "/Third"], "theme_mode": 0})");
  // The version in a change's reply is the one that a read gives next, so a page can go on from
  // its own answer.
  EXPECT_EQ(roots().at("version"), json::parse(third->body).at("version"));
}

TEST_F(library_folder_routes_test, a_change_acts_on_the_list_as_it_stands) {
  struct case_t {
    const char* name;
    std::string before;  // the root_paths of the settings file
    std::string route;
    std::string folder;
    std::string status;
    std::string after;  // root_paths afterwards
  };
  // Folders are compared as exact text: "/A" and "/a/" are both different from "/a". Adding to a
  // value that is not a list replaces it with a new list, while removing from one leaves it as it
  // was. Removing takes out every equal entry but keeps others, even the number 7. "unchanged" is
  // not an error and also answers 200.
  const std::vector<case_t> cases = {
      {"added at the end", R"(["/a"])", "/add_root", "/b", "ok", R"(["/a", "/b"])"},
      {"added once", R"(["/a", "/b"])", "/add_root", "/a", "unchanged", R"(["/a", "/b"])"},
      {"letter case counts", R"(["/a"])", "/add_root", "/A", "ok", R"(["/a", "/A"])"},
      {"to a list that is not one", R"({"k": 1})", "/add_root", "/a", "ok", R"(["/a"])"},
      {"to no folders", "null", "/add_root", "C:\\Books", "ok", R"(["C:\\Books"])"},
      {"removed, every copy", R"(["/a", 7, "/b", "/a"])", "/remove_root", "/a", "ok",
       R"([7, "/b"])"},
      {"removed the last", R"(["/a"])", "/remove_root", "/a", "ok", "[]"},
      {"not there", R"(["/a"])", "/remove_root", "/a/", "unchanged", R"(["/a"])"},
      {"from a list that is not one", R"("/a")", "/remove_root", "/a", "unchanged", R"("/a")"},
      {"a Hebrew name", R"(["/a"])", "/add_root", "/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D", "ok",
       "[\"/a\", \"/\xD7\xA1\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9D\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `before` is put into the text as raw JSON, so a row can start from null, an object or a
    // string as well as a list.
    write_file(data / "config.json", R"({"root_paths": )" + c.before + R"(, "theme_mode": 1})");
    store->load_config();
    const std::string version = roots().at("version");
    const auto res = change(c.route, c.folder, version);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json answer = json::parse(res->body);
    EXPECT_EQ(answer.at("status"), c.status);
    EXPECT_EQ(answer.at("paths"), json::parse(c.after));
    EXPECT_EQ(roots(), (json{{"paths", json::parse(c.after)}, {"version", answer.at("version")}}));
    // The version moves exactly when the list does: it stays for "unchanged" and differs for "ok".
    EXPECT_EQ(answer.at("version") == version, c.status == "unchanged");
    // Without a version the same change is made on whatever the list is.
    EXPECT_EQ(json::parse(change(c.route, c.folder, "")->body).at("status"), "unchanged");
    // Changing the folders must leave the other setting, written as 1 above, alone.
    EXPECT_EQ(init().at("theme_mode"), 1);
  }
}

// The list goes from ["/a"] to ["/a", "/b"] and back. The version seen at the start is accepted
// again, so it stands for the content of the list and does not count changes.
TEST_F(library_folder_routes_test, a_change_undone_elsewhere_gives_the_version_back) {
  ASSERT_EQ(post_json("/update_paths", R"({"paths": ["/a"]})")->status, 200);
  const std::string seen = roots().at("version");
  // The empty version leaves out the check, so these two changes go through like those of another
  // window.
  ASSERT_EQ(change("/add_root", "/b", "")->status, 200);
  ASSERT_EQ(change("/remove_root", "/b", "")->status, 200);
  // The list is the one that page saw: its change is made.
  const auto res = change("/remove_root", "/a", seen);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body).at("paths"), json::array());
}

TEST_F(library_folder_routes_test, requests_without_a_folder_change_nothing) {
  const std::string before = R"({"root_paths": ["/keep"], "theme_mode": 1})";
  write_file(data / "config.json", before);
  store->load_config();
  struct case_t {
    std::string body;
    int status;
  };
  // An object with a missing, empty or non-text folder, or a version that is not text, gives 400,
  // as does JSON that does not parse. JSON that is not an object gives 500.
  const std::vector<case_t> cases = {
      {"{}", 400},
      {R"({"path": ""})", 400},
      {R"({"path": 5})", 400},
      {R"({"path": ["/a"]})", 400},
      {R"({"path": "/a", "version": 3})", 400},
      {R"(["/a"])", 500},
      {R"({"path": "/a")", 400},
  };
  for (const char* route : {"/add_root", "/remove_root"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route) + " " + c.body);
      const auto res = post_json(route, c.body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(config_text(), before);
    }
    // "/keep" is a valid folder for both routes, so only the version can be the cause of the 409.
    // For /add_root that holds even though the folder is already listed and adding it would change
    // nothing.
    const auto stale = change(route, "/keep", "not a version");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 409);
    EXPECT_EQ(config_text(), before);
    // The changing routes refuse GET and the reading one below refuses POST.
    EXPECT_EQ(client->Get(route)->status, 405);
  }
  EXPECT_EQ(post_json("/get_roots", "{}")->status, 405);
}

// A data folder that cannot take the temporary file of a save, as one gone read-only would.
class settings_routes_unwritable_test : public settings_routes_test {
 protected:
  // Runs after the base members exist and before SetUp() passes save_folder to the store. The
  // folder is never created, so no temporary file can be made in it, whatever rights the test runs
  // with.
  settings_routes_unwritable_test() { save_folder = data / "missing"; }
};

TEST_F(settings_routes_unwritable_test, a_failed_save_answers_500_and_keeps_the_new_value) {
  const auto res = post_json("/update_paths", R"({"paths": ["/new"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The reply reports the failed save, but the store in memory already has the new list. With no
  // settings file on disk, /get_init can only have it from there.
  EXPECT_EQ(init(), json::parse(R"({"paths": ["/new"], "theme_mode": 0})"));
  EXPECT_FALSE(fs::exists(data / "config.json"));
}

// Both paths exist, so the wrong method is answered with 405, in either direction.
TEST_F(settings_routes_test, wrong_methods_are_refused) {
  const auto get = client->Get("/update_paths");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  const auto post = post_json("/get_init", "{}");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

}  // namespace
}  // namespace velmora::server

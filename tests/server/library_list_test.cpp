/*
 * Checks how the text of a tree file turns into the compact list of folders, labels and files.
 * Each case goes through two readers, one that takes the raw text and one that takes parsed JSON,
 * and both must end in the same bytes. The expected texts therefore fix the order of keys and
 * entries as well as the values. Malformed text is tried on the raw reader, which must throw
 * instead of giving a partial list.
 */
#include "server/library_list.hpp"

#include <string>

#include <gtest/gtest.h>

#include "server/answers.hpp"

namespace velmora::server {
namespace {

// A tree file around `flat`, the text of its flat list's array.
std::string tree_file(
    const std::string& flat,
    const std::string& tree = R"({"name": "r", "type": "folder", "children": []})") {
  // Both arguments are spliced in as they stand, so they must already be JSON: `flat` is the
  // array's entries without the brackets. The default tree has a text as its name, which is what
  // makes "ready" true.
  return R"({"tree": )" + tree + R"(, "flat": [)" + flat + "]}";
}

TEST(library_list_test, the_flat_list_in_its_compact_form) {
  // In the answer, folders and labels run side by side, and files alternates a folder's index with
  // a name. Folders are numbered as they first appear: in the first case /l/Box/ is 0 and /l/ is
  // 1, and d.pdf goes back to 0. A folder keeps its last slash, so folder plus name gives the
  // path. Where the shown name is not the end of the path, both are kept: "shown.pdf" at
  // /l/stored.pdf becomes ["shown.pdf","stored.pdf"].
  const struct {
    const char* name;
    std::string tree_text;
    std::string expected;
  } cases[] = {
      {"a scan's tree file, non-ASCII names escaped",
       R"({"tree": {"name": "\u05e1\u05e4\u05e8\u05d9\u05dd", "type": "folder", "children": [)"
       R"({"name": "Box", "type": "folder", "children": [)"
       R"({"name": "\u05de.pdf", "type": "file", "path": "/l/Box/\u05de.pdf"}]}]}, )"
       R"("flat": [{"n": "\u05de.pdf", "p": "/l/Box/\u05de.pdf", "d": "Box"}, )"
       R"({"n": "b.pdf", "p": "/l/Box/b.pdf", "d": "Box"}, {"n": "c.pdf", "p": "/l/c.pdf", "d": "l"}, )"
       R"({"n": "d.pdf", "p": "/l/Box/d.pdf", "d": "Box"}]})",
       "{\"ready\":true,\"folders\":[\"/l/Box/\",\"/l/\"],\"labels\":[\"Box\",\"l\"],"
       "\"files\":[0,\"\xd7\x9e.pdf\",0,\"b.pdf\",1,\"c.pdf\",0,\"d.pdf\"]}"},
      {"a path listed twice (a root named twice) comes once, as first listed",
       tree_file(R"({"n": "a.pdf", "p": "/l/a.pdf", "d": "l"}, {"n": "b.pdf", "p": "/l/b.pdf", )"
                 R"("d": "l"}, {"n": "x.pdf", "p": "/l/a.pdf", "d": "x"})"),
       R"({"ready":true,"folders":["/l/"],"labels":["l"],"files":[0,"a.pdf",0,"b.pdf"]})"},
      {"a drive, a path without a folder, one that ends in a slash",
       tree_file(R"({"n": "a.pdf", "p": "C:/a.pdf", "d": "C:/"}, {"n": "b.pdf", "p": "b.pdf", )"
                 R"("d": ""}, {"n": "", "p": "/l/", "d": "l"})"),
       R"({"ready":true,"folders":["C:/","","/l/"],"labels":["C:/","","l"],)"
       R"("files":[0,"a.pdf",1,"b.pdf",2,""]})"},
      {"a name that is not the end of its path",
       tree_file(R"({"n": "shown.pdf", "p": "/l/stored.pdf", "d": "l"})"),
       R"({"ready":true,"folders":["/l/"],"labels":["l"],"files":[0,["shown.pdf","stored.pdf"]]})"},
      {"one folder with two labels is two folders",
       tree_file(R"({"n": "a.pdf", "p": "/l/a.pdf", "d": "l"}, {"n": "b.pdf", "p": "/l/b.pdf", )"
                 R"("d": "other"}, {"n": "c.pdf", "p": "/l/c.pdf", "d": "l"})"),
       R"({"ready":true,"folders":["/l/","/l/"],"labels":["l","other"],)"
       R"("files":[0,"a.pdf",1,"b.pdf",0,"c.pdf"]})"},
      {"entries without a path that is a text are left out",
       tree_file(R"(42, null, [], {"n": "a.pdf"}, {"n": "b.pdf", "p": 7}, {"n": "c.pdf", )"
                 R"("p": {"p": "/l/c.pdf"}}, {"n": "d.pdf", "p": null}, {"p": "/l/e.pdf"})"),
       R"({"ready":true,"folders":["/l/"],"labels":[""],"files":[0,["","e.pdf"]]})"},
      {"a name or label that is null is empty, another value is its JSON text",
       tree_file(R"({"n": null, "p": "/l/a.pdf", "d": null}, {"n": 12, "p": "/l/12", )"
                 R"("d": {"x": [true]}})"),
       R"({"ready":true,"folders":["/l/","/l/"],"labels":["","{\"x\":[true]}"],)"
       R"("files":[0,["","a.pdf"],1,"12"]})"},
      {"a key given twice counts with its last value",
       R"({"flat": [{"n": "x.pdf", "p": "/l/x.pdf"}], "tree": {"name": 1, "name": "r"}, )"
       R"("flat": [{"p": "/x/a.pdf", "n": "a.pdf", "p": "/l/a.pdf", "d": "l", "d": "m"}], )"
       R"("extra": {"flat": [], "tree": {}}})",
       R"({"ready":true,"folders":["/l/"],"labels":["m"],"files":[0,"a.pdf"]})"},
      {"before the first scan", R"({"tree": {"children": []}, "flat": []})",
       R"({"ready":false,"folders":[],"labels":[],"files":[]})"},
      {"a tree whose name is not a text",
       tree_file(R"({"n": "a.pdf", "p": "/l/a.pdf", "d": "l"})", R"({"name": ["r"]})"),
       R"({"ready":false,"folders":["/l/"],"labels":["l"],"files":[0,"a.pdf"]})"},
      {"a tree that is not an object, a flat list that is not an array",
       R"({"tree": "r", "flat": {"n": "a.pdf", "p": "/l/a.pdf"}})",
       R"({"ready":false,"folders":[],"labels":[],"files":[]})"},
      {"not an object at all", R"([{"tree": {"name": "r"}}])",
       R"({"ready":false,"folders":[],"labels":[],"files":[]})"},
  };
  // Some results follow from two rules at once. The name 12 turns into the text "12", which is
  // also the end of /l/12, so it stays a single text. The second listing of /l/a.pdf is dropped
  // before its label "x" could add a folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(library_list_text(c.tree_text), c.expected);
    // The quick reading gives what the parsed file gives.
    EXPECT_EQ(to_answer_text(library_list_of(json::parse(c.tree_text))), c.expected);
  }
  // No parsed tree at all gives the same full set of keys as an empty one, so a reader of the
  // answer needs no special case.
  EXPECT_EQ(to_answer_text(library_list_of(std::nullopt)),
            R"({"ready":false,"folders":[],"labels":[],"files":[]})");
}

TEST(library_list_test, a_tree_file_that_is_not_json_is_refused) {
  // The faults lie at different depths: nothing at all, a text cut short, a byte that is not
  // UTF-8, a second document after a whole one, a trailing comma, and a stray letter after a good
  // entry. The last ones show that the reader must go on to the end of the text, even when it has
  // already collected a file.
  for (const char* text : {"", "{\"tree\": ", "{\"flat\": [\"\xff\"]}", "{} {}", "{\"flat\": [1,]}",
                           "{\"flat\": [{\"n\": 1, \"p\": \"a\"}] x"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(library_list_text(text));
  }
}

}  // namespace
}  // namespace velmora::server

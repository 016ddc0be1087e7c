// The SQLite wrapper's own functions, on real database files.

#include "db/database.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

using testing::temp_dir;

TEST(database, a_defined_predicate_answers_one_or_zero_and_zero_for_null) {
  temp_dir dir;
  connection conn(dir / "test.db");
  // The text arrives as a view with its length: in 'a' || char(0) || 'x' the x stands behind a
  // zero byte, so the answer 1 needs the byte count, where a C string would end at "a" and give 0.
  conn.define_predicate("holds_x",
                        [](std::string_view text) { return text.find('x') != text.npos; });
  const struct {
    const char* name;
    const char* sql;
    std::int64_t expected;
  } cases[] = {
      {"holds", "SELECT holds_x('axb')", 1},
      {"does not hold", "SELECT holds_x('abc')", 0},
      {"empty text", "SELECT holds_x('')", 0},
      {"null", "SELECT holds_x(NULL)", 0},
      {"a number is taken as its text", "SELECT holds_x(12)", 0},
      {"text with a zero byte is whole", "SELECT holds_x('a' || char(0) || 'x')", 1},
      {"inside a query", "SELECT count(*) FROM (SELECT 'x' AS t UNION SELECT 'y') WHERE holds_x(t)",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = conn.prepare(c.sql);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.column_int64(0), c.expected);
  }
}

TEST(database, a_predicate_that_throws_fails_the_statement_with_its_text) {
  temp_dir dir;
  connection conn(dir / "test.db");
  // The lambda only throws, so its return type has to be stated: it would otherwise be deduced as
  // void, which answers nothing.
  conn.define_predicate("refuses", [](std::string_view) -> bool {
    throw std::runtime_error("refused by the predicate");
  });
  auto query = conn.prepare("SELECT refuses('a')");
  try {
    // The predicate runs here and not in prepare, which stands outside the try. The lambda's
    // std::runtime_error has to arrive as a db_error with its text unchanged.
    query.step();
    ADD_FAILURE() << "no failure";
  } catch (const db_error& e) {
    EXPECT_EQ(std::string(e.what()), "refused by the predicate");
  }
  // The connection goes on working.
  auto next = conn.prepare("SELECT 1");
  ASSERT_TRUE(next.step());
  EXPECT_EQ(next.column_int64(0), 1);
}

TEST(database, only_key_constraints_are_key_violations) {
  temp_dir dir;
  connection conn(dir / "test.db");
  // Each insert into t below breaks one rule only: 'k' with a new u hits the primary key, 'l' with
  // the old 'u' hits the UNIQUE column, and 20 fails c < 10. A failed insert leaves no row behind,
  // so the cases do not depend on their order.
  conn.exec(
      "CREATE TABLE t (k TEXT PRIMARY KEY, u TEXT UNIQUE, n TEXT NOT NULL, c INTEGER CHECK (c < "
      "10));"
      "INSERT INTO t VALUES ('k', 'u', 'n', 1)");
  const struct {
    const char* name;
    const char* sql;
    bool key_violation;
  } cases[] = {
      {"primary key", "INSERT INTO t VALUES ('k', 'v', 'n', 1)", true},
      {"unique", "INSERT INTO t VALUES ('l', 'u', 'n', 1)", true},
      {"not null", "INSERT INTO t VALUES ('m', 'w', NULL, 1)", false},
      {"check", "INSERT INTO t VALUES ('o', 'x', 'n', 20)", false},
      {"no such table", "INSERT INTO missing VALUES (1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      conn.exec(c.sql);
      ADD_FAILURE() << "no failure";
    } catch (const db_error& e) {
      EXPECT_EQ(e.is_key_violation(), c.key_violation) << e.what();
    }
  }
}

}  // namespace
}  // namespace velmora::db

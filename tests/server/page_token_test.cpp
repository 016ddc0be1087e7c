// The page's token: its form, the cookie that hands it over, and whether a request's Cookie
// headers carry it.

#include "server/page_token.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

// Two tokens made in one process must differ, and each must refuse the other's cookie, so a value
// kept from one run does not pass in the next.
TEST(page_token, each_start_makes_a_new_one_of_64_hexadecimal_digits) {
  const page_token first;
  const page_token second;
  const std::string cookie = first.set_cookie();
  const std::string prefix = "velmora_page=";
  ASSERT_TRUE(cookie.starts_with(prefix)) << cookie;
  // Takes the text between the prefix and the first semicolon, so the attributes that follow stay
  // out of the length and digit checks.
  const std::string value = cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
  EXPECT_EQ(value.size(), 64u);
  EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
  EXPECT_NE(first.set_cookie(), second.set_cookie());
  // A Cookie header holds just name=value, without the attributes of set_cookie(), so the pair is
  // put together again here.
  EXPECT_TRUE(first.carried_by({prefix + value}));
  EXPECT_FALSE(second.carried_by({prefix + value}));
}

TEST(page_token, the_cookie_is_for_the_whole_server_and_this_site_alone_and_unreadable) {
  EXPECT_EQ(page_token("abc").set_cookie(), "velmora_page=abc; HttpOnly; SameSite=Strict; Path=/");
}

TEST(page_token, only_a_cookie_of_its_name_and_value_carries_it) {
  const page_token token("0123abcd");
  struct test_case {
    const char* name;
    std::vector<std::string_view> headers;
    bool carried;
  };
  // Name and value must both match in full. A wrong value under the right name does not end the
  // search, since the right one may follow it, in the same header or a later one. The "another
  // name" row has one name that is longer at its end and one longer at its start, so matching on
  // part of a name would fail it.
  const std::vector<test_case> cases = {
      {"alone", {"velmora_page=0123abcd"}, true},
      {"among others", {"theme=dark; velmora_page=0123abcd; lang=he"}, true},
      {"spaces around it", {"a=1;   velmora_page=0123abcd  "}, true},
      {"in a second Cookie header", {"a=1", "velmora_page=0123abcd"}, true},
      {"an earlier run's beside it", {"velmora_page=ffff0000; velmora_page=0123abcd"}, true},
      {"no cookie", {}, false},
      {"another run's", {"velmora_page=ffff0000"}, false},
      {"a prefix of it", {"velmora_page=0123abc"}, false},
      {"longer", {"velmora_page=0123abcde"}, false},
      {"letter case differs", {"velmora_page=0123ABCD"}, false},
      {"empty value", {"velmora_page="}, false},
      {"another name", {"velmora_pages=0123abcd; xvelmora_page=0123abcd"}, false},
      {"the value under another name", {"token=0123abcd"}, false},
      {"no equals sign", {"velmora_page"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token.carried_by(c.headers), c.carried);
  }
}

}  // namespace
}  // namespace velmora::server

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/utf8.hpp"

namespace orvane::base::text {
namespace {

// Outside bytes: Unicode white space goes around valid text; bytes that are not UTF-8
// keep every byte and lose only ASCII blanks, unless they are made valid first. Blank
// is white space only, Unicode's included.
TEST(TextTrim, OutsideBytes) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view raw;
    std::string_view valid;
    bool blank = false;
  };
  const std::vector<Case> cases{
      {"empty", "", "", "", true},
      {"only blanks", " \t\n", "", "", true},
      {"only unicode spaces", "\u3000\u00a0", "", "", true},
      {"ascii blanks", "  name\t", "name", "name"},
      {"unicode spaces", "\u3000name\u00a0", "name", "name"},
      {"inner space kept", " a b ", "a b", "a b"},
      {"invalid byte", " \xffname\xc2\xa0", "\xffname\xc2\xa0", "\ufffdname"},
      {"a lone invalid byte", " \xff ", "\xff", "\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_raw(c.input), c.raw);
    EXPECT_EQ(trimmed_valid_utf8(c.input), c.valid);
    EXPECT_EQ(is_blank(c.input), c.blank);
  }
}

}  // namespace
}  // namespace orvane::base::text

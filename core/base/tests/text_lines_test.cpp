// The one line splitter: where lines end, what a CR does, and the piece after the
// last line feed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/lines.hpp"

namespace orvane::base::text {
namespace {

TEST(TextLines, Table) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},  // no empty line after the last break
      {"a\nb", {"a", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\r", {"a"}},          // a CR ends the text
      {"a\n\r", {"a", ""}},    // the last piece is only a CR: an empty line
      {"a\rb\n", {"a\rb"}},    // a lone CR inside a line is text
      {"a\r\r\n", {"a\r"}},    // one CR goes with the break
      {" \t\n", {" \t"}},      // blanks are the caller's to trim
      {std::string("a\0b\n", 4), {std::string_view("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << '"' << c.text << '"';
    std::vector<std::string_view> walked;
    for (std::string_view line : lines(c.text)) walked.push_back(line);
    EXPECT_EQ(walked, c.lines) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace orvane::base::text

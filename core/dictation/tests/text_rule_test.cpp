#include <gtest/gtest.h>

#include <string>

#include "orvane/dictation/text_rule.hpp"

namespace orvane::dictation::command_rewrite {
namespace text_rule_test {

TEST(TextRule, LengthAndCharacters) {
  const std::string too_long(16385, 'a');
  const std::string longest(16384, 'a');
  const std::string length_error = "Text must contain 1 to 16384 UTF-8 bytes; nothing changed.";
  const std::string control_error = "Text contains unsupported control characters; nothing changed.";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"hello\tworld\r\n", ""},
      {longest, ""},
      {"\u00a0non-breaking and \u00e9", ""},
      {"", length_error},
      {too_long, length_error},
      {std::string("a\0b", 3), control_error},
      {"bell\x07", control_error},
      {"del\x7f", control_error},
      {"c1 \u0085", control_error},
      {"c1 \u009f", control_error},
      {"bad \xff utf-8", control_error},  // no character at all
  };
  for (const Case& c : cases) {
    const auto result = validate_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.text.substr(0, 20);
    } else {
      ASSERT_FALSE(result.has_value()) << c.text.substr(0, 20);
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

}  // namespace text_rule_test
}  // namespace orvane::dictation::command_rewrite

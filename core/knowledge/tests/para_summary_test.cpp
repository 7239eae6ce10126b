#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_summary.hpp"

namespace orvane::knowledge {
namespace {

const std::vector<nlohmann::json> items = {
    {{"fact", "Prefers mornings"}, {"category", "preference"}, {"status", "active"}},
};

std::string rendered(std::string_view title) { return *render_para_summary(title, items); }

TEST(ParaSummaryTitle, TitleComesFromTheFirstLineOrTheDefault) {
  struct Case {
    std::string current;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"# Ana López\r\nrest\n", "Ana López"},
      {"#Ana\n", "Default"},
      {"Ana\n", "Default"},
      {"# \n", ""},
      {"# ", ""},
      {"#", "Default"},
      {"", "Default"},
  };
  for (const auto& c : cases) {
    const auto check = rerender_para_summary("Default", items, c.current);
    ASSERT_TRUE(check) << c.current;
    EXPECT_EQ(check->title, c.title) << c.current;
    EXPECT_FALSE(check->unchanged) << c.current;
  }
}

TEST(ParaSummaryTitle, UnchangedOnlyForTheExactRendering) {
  const std::string exact = rendered("Ana");
  EXPECT_TRUE(rerender_para_summary("Default", items, exact)->unchanged);
  EXPECT_EQ(rerender_para_summary("Default", items, exact)->title, "Ana");
  EXPECT_FALSE(rerender_para_summary("Default", items, exact + "\n")->unchanged);
  EXPECT_FALSE(rerender_para_summary("Default", items, exact + "- my own note\n")->unchanged);
  // The same text with CRLF line ends is the user's file, not ours.
  std::string crlf;
  for (char c : exact) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_FALSE(rerender_para_summary("Default", items, crlf)->unchanged);
  EXPECT_FALSE(rerender_para_summary("Ana", items, "")->unchanged);  // the rendering is never empty
}

TEST(ParaSummaryTitle, TitlesPastFiveHundredTwelveBytesGiveNothing) {
  const std::string at_bound(512, 'a');
  const std::string past(513, 'a');
  EXPECT_TRUE(rerender_para_summary("Default", items, "# " + at_bound + "\n"));
  EXPECT_FALSE(rerender_para_summary("Default", items, "# " + past + "\n"));
  EXPECT_TRUE(rerender_para_summary(at_bound, items, ""));
  EXPECT_FALSE(rerender_para_summary(past, items, ""));
  // A long first line that is not a title falls back to the default, which is short.
  EXPECT_EQ(rerender_para_summary("Default", items, past + "\n")->title, "Default");
}

TEST(ParaSummaryContent, OnlyLinesAfterTheFirstCount) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"# Ana", false},
      {"# Ana\n", false},
      {"# Ana\n\n  \t\n\r\n", false},
      {"# Ana\n\u00a0\u2003\n", false},  // Unicode white space
      {"visible first line only\n", false},
      {"# Ana\n\n- fact\n", true},
      {"# Ana\n  x", true},
      {"# Ana\n\xff\n", true},  // a byte that is not text is not blank
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_content_after_first_line(text), expected) << text;
}

TEST(ParaSummaryContent, FileNamesMustBeUtf8) {
  EXPECT_EQ(file_name_str("ana-lópez"), "ana-lópez");
  EXPECT_FALSE(file_name_str("ana\xff"));
}

}  // namespace
}  // namespace orvane::knowledge

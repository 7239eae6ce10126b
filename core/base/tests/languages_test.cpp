// The table of languages and the two language settings' validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "orvane/base/languages.hpp"

namespace orvane::base::languages {
namespace {

std::string unknown(const std::string& shown) {
  return "\u201c" + shown + "\u201d isn\u2019t a language Pellum knows. Pick one from the list.";
}

// The result with its error as the text the user sees.
template <class T>
std::expected<T, std::string> as_text(const std::expected<T, LanguageError>& result) {
  if (result) return *result;
  return std::unexpected(result.error().text());
}

TEST(Languages, TableIsOrderedAndComplete) {
  std::set<std::string_view> codes;
  for (const LanguageInfo& row : SUPPORTED_LANGUAGES) {
    codes.insert(row.code);
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.native_name.empty()) << row.code;
    EXPECT_TRUE(std::ranges::all_of(row.code, [](char c) { return c >= 'a' && c <= 'z'; })) << row.code;
    EXPECT_TRUE(row.code.size() == 2 || row.code == "yue" || row.code == "haw") << row.code;
  }
  EXPECT_EQ(codes.size(), 100u);
  EXPECT_TRUE(std::ranges::is_sorted(SUPPORTED_LANGUAGES, {}, &LanguageInfo::name));
  EXPECT_EQ(SUPPORTED_LANGUAGES.front().code, "af");
  EXPECT_EQ(SUPPORTED_LANGUAGES.back().code, "yo");
}

TEST(Languages, FixedNativeNamesAndIcuOnes) {
  const auto row = [](std::string_view code) {
    return *std::ranges::find(SUPPORTED_LANGUAGES, code, &LanguageInfo::code);
  };
  EXPECT_EQ(row("haw").native_name, "\u02bb\u014clelo Hawai\u02bbi");
  EXPECT_EQ(row("jw").native_name, "Basa Jawa");
  EXPECT_EQ(row("nn").name, "Norwegian Nynorsk");
  EXPECT_EQ(row("ht").native_name, "Krey\u00f2l ayisyen");
  EXPECT_EQ(row("de").native_name, "Deutsch");
  EXPECT_EQ(row("ja").native_name, "\u65e5\u672c\u8a9e");
}

TEST(Languages, PromptLabel) {
  EXPECT_EQ(prompt_label("de"), "German (de)");
  EXPECT_EQ(prompt_label(" DE "), "German (de)");
  EXPECT_EQ(prompt_label("\tHAW"), "Hawaiian (haw)");
  EXPECT_EQ(prompt_label(" auto "), "auto");
  EXPECT_EQ(prompt_label("German"), "German");
}

TEST(Languages, Validation) {
  struct Case {
    std::string input;
    std::expected<std::string, std::string> notes;
    std::expected<std::optional<std::string>, std::string> transcription;
  };
  const Case cases[] = {
      {" FR ", "fr", "fr"},
      {"", std::unexpected(unknown("")), std::nullopt},
      {"\u00a0", std::unexpected(unknown("")), std::nullopt},
      {"Auto", "auto", std::nullopt},
      {"jw", "jw", "jw"},
      {"jv", std::unexpected(unknown("jv")), std::unexpected(unknown("jv"))},
      {"yue", "yue", "yue"},
      {"HAW", "haw", "haw"},
      {"english", std::unexpected(unknown("english")), std::unexpected(unknown("english"))},
      {"zh-CN", std::unexpected(unknown("zh-CN")), std::unexpected(unknown("zh-CN"))},
      {"e\tn", std::unexpected(unknown("e n")), std::unexpected(unknown("e n"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_text(validate_notes_language(c.input)), c.notes) << c.input;
    EXPECT_EQ(as_text(validate_transcription_language(c.input)), c.transcription) << c.input;
  }
}

TEST(Languages, ErrorQuotesTheFirst24Characters) {
  const std::string long_input = std::string(20, 'x') + "\u00e9\u00e9\u00e9\u00e9" + std::string(16, 'y');
  auto result = validate_notes_language(long_input);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), unknown(std::string(20, 'x') + "\u00e9\u00e9\u00e9\u00e9"));
  auto controls = validate_transcription_language("a\x7f" "b\u0085c");
  ASSERT_FALSE(controls);
  EXPECT_EQ(controls.error().text(), unknown("a b c"));
}

}  // namespace
}  // namespace orvane::base::languages

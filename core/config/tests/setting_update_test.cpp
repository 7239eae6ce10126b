// One string setting written into the file's own text: everything else stays byte for
// byte, and a file the program cannot load or whose section is not a table is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SettingUpdate, EditsOnlyTheKeyItSets) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    std::string section, key, value;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "transcription", "model", "small", "[transcription]\nmodel = \"small\"\n"},
      {"section added after everything", "# mine\n[recording]\ndevice = \"mic\"\n", "transcription", "model", "tiny",
       "# mine\n[recording]\ndevice = \"mic\"\n\n[transcription]\nmodel = \"tiny\"\n"},
      {"trailing comment kept", "[transcription]\nmodel   =   \"base\"   # chosen\nlanguage = \"en\"\n",
       "transcription", "model", "small",
       "[transcription]\nmodel   =   \"small\"   # chosen\nlanguage = \"en\"\n"},
      {"a number becomes a string in place", "[mine]\nx = 1\nk = true\n", "mine", "x", "tiny",
       "[mine]\nx = \"tiny\"\nk = true\n"},
      {"new key after the last", "[transcription]\nlanguage = \"en\"\n\n[recording]\n", "transcription", "model",
       "small", "[transcription]\nlanguage = \"en\"\nmodel = \"small\"\n\n[recording]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test_support::TempDir dir;
    const fs::path path = dir / "sub" / "config.toml";
    if (c.before) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << *c.before;
    }
    auto updated = config::Config::upsert_string_setting_at(path, c.section, c.key, c.value);
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(slurp(path), c.after);
  }
}

TEST(SettingUpdate, EscapedValuesReadBackExactly) {
  orvane::test_support::TempDir dir;
  const fs::path path = dir / "config.toml";
  const std::string value = "a \"quoted\" \\ value\nwith a line";
  ASSERT_TRUE(config::Config::upsert_string_setting_at(path, "transcription", "model", value));
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->transcription.model, value);
}

TEST(SettingUpdate, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string name;
    std::string before;
    std::string section;
    std::string message;  // part of the error
  } cases[] = {
      {"not TOML", "[transcription\n", "transcription", "malformed"},
      {"inline table", "transcription = { model = \"x\" }\n", "transcription",
       "Pellum config [transcription] value is not a table."},
      {"array of tables", "[[odd]]\nx = 1\n", "odd", "Pellum config [odd] value is not a table."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test_support::TempDir dir;
    const fs::path path = dir / "config.toml";
    std::ofstream(path) << c.before;
    auto updated = config::Config::upsert_string_setting_at(path, c.section, "model", "small");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), IoErrorKind::InvalidData);
    EXPECT_NE(updated.error().text().find(c.message), std::string::npos) << updated.error().text();
    EXPECT_EQ(slurp(path), c.before);
  }
}

TEST(SettingUpdate, ADottedSectionNameIsOneKey) {
  orvane::test_support::TempDir dir;
  const fs::path path = dir / "config.toml";
  ASSERT_TRUE(config::Config::upsert_string_setting_at(path, "a.b", "k", "v"));
  EXPECT_EQ(slurp(path), "[\"a.b\"]\nk = \"v\"\n");
}

}  // namespace
}  // namespace orvane

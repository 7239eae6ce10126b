// `pellum template`: the list's columns, `show` byte for byte, and `validate` on good,
// bad and missing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program.hpp"
#include "commands/template.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using Source = ::orvane::notes::templates::TemplateSource;

TEST(TemplateTable, SlugColumnIsTheLongestSlugButAtLeastEight) {
  EXPECT_EQ(template_table({{"1-on-1", "1:1", "One on one", Source::Builtin},
                            {"standup", "Standup", "Daily standup", Source::User}}),
            "SLUG      SOURCE    DESCRIPTION\n"
            "1-on-1    bundled   One on one\n"
            "standup   user      Daily standup\n");
  EXPECT_EQ(template_table({{"weekly-retro", "Retro", "Looking back", Source::Project},
                            {"standup", "Standup", "Bell\x07", Source::Builtin}}),
            "SLUG          SOURCE    DESCRIPTION\n"
            "weekly-retro  project   Looking back\n"
            "standup       bundled   Bell\\x07\n");
}

class TemplateCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path user = home.root() / ".orvane" / "templates";

  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(TemplateCommand, ListShowsUserAndBundledTemplates) {
  put(user / "retro.md", "---\nname: Retro\nslug: retro\nversion: 1.0.0\ndescription: What went well\n---\n");
  const Outcome r = home.run({"template", "list"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out.rfind("SLUG           SOURCE    DESCRIPTION\n1-on-1         bundled   ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nretro          user      What went well\n"), std::string::npos) << r.out;
}

TEST_F(TemplateCommand, ShowPrintsAFileByteForByteAndRendersABuiltIn) {
  const std::string text =
      "---\r\nname: Retro\r\nslug: retro\r\nversion: 2.1.0\r\n---\r\nWhat went well\r\n\r\n  no final newline";
  put(user / "retro.md", text);
  const Outcome file = home.run({"template", "show", "retro"});
  ASSERT_EQ(file.code(), 0) << file.err;
  EXPECT_EQ(file.out, text);

  const Outcome builtin = home.run({"template", "show", "standup"});
  ASSERT_EQ(builtin.code(), 0) << builtin.err;
  EXPECT_EQ(builtin.out.rfind("---\nname: ", 0), 0u) << builtin.out;
  EXPECT_NE(builtin.out.find("\nslug: standup\n"), std::string::npos) << builtin.out;
  EXPECT_NE(builtin.out.find("\n---\n\n"), std::string::npos) << builtin.out;

  const Outcome missing = home.run({"template", "show", "nope"});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(missing.err, "Error: template not found: nope\n");
}

TEST_F(TemplateCommand, ValidateGoodBadAndMissingFiles) {
  const fs::path good = home.root() / "good.md";
  put(good, "---\nname: Weekly Retro\nslug: weekly-retro\nversion: 1.2.0\n---\nbody\n");
  const Outcome ok = home.run({"template", "validate", good.string()});
  ASSERT_EQ(ok.code(), 0) << ok.err;
  EXPECT_EQ(ok.out, "OK: template 'weekly-retro' (Weekly Retro v1.2.0)\n");

  const fs::path bad = home.root() / "bad.md";
  put(bad, "---\nname: X\nslug: a_b\nversion: 1.0.0\n---\n");
  const Outcome refused = home.run({"template", "validate", bad.string()});
  EXPECT_EQ(refused.code(), 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: template at " + bad.string() +
                             " has invalid slug 'a_b': must be lowercase alphanumeric with hyphens (e.g. 'standup', "
                             "'1-on-1')\n");

  const fs::path nowhere = home.root() / "nowhere.md";
  const Outcome missing = home.run({"template", "validate", nowhere.string()});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(missing.err, "Error: file not found: " + nowhere.string() + "\n");
}

}  // namespace
}  // namespace orvane::cli_app

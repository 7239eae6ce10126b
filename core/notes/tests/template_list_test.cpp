// The listing of installed templates: precedence by slug across the project folder, the
// user's folder and the built-in six, the first of two files with one slug, and which
// files are looked at.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "orvane/notes/templates.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::notes::templates {
namespace {

namespace fs = std::filesystem;
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  orvane::test_support::write_text(path, text);
}

std::string template_text(const std::string& slug, const std::string& description) {
  return "---\nname: " + slug + " template\nslug: " + slug + "\nversion: 1.0.0\ndescription: " + description +
         "\n---\nbody\n";
}

class TemplateList : public ::testing::Test {
 protected:
  orvane::test_support::TempDir home;
  orvane::test_support::TempDir work;
  orvane::test_support::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path user = home.path() / ".orvane" / "templates";
  fs::path project = work.path() / ".orvane" / "templates";

  std::vector<std::pair<std::string, TemplateSource>> listed() const {
    orvane::test_support::ScopedCwd cwd(work.path());
    std::vector<std::pair<std::string, TemplateSource>> out;
    for (const auto& e : TemplateResolver().list()) out.emplace_back(e.slug, e.source);
    return out;
  }
};

TEST_F(TemplateList, WithoutFoldersTheBuiltInsBySlug) {
  using enum TemplateSource;
  const std::vector<std::pair<std::string, TemplateSource>> builtins = {
      {"1-on-1", Builtin}, {"customer-call", Builtin}, {"interview", Builtin},
      {"meeting", Builtin}, {"standup", Builtin},       {"voice-memo", Builtin}};
  EXPECT_EQ(listed(), builtins);
  fs::create_directories(user);
  EXPECT_EQ(listed(), builtins);
}

TEST_F(TemplateList, ProjectHidesUserHidesBuiltIn) {
  write_text(project / "standup.md", template_text("standup", "project standup"));
  write_text(user / "standup.md", template_text("standup", "user standup"));
  write_text(user / "meeting.md", template_text("meeting", "user meeting"));
  write_text(user / "retro.md", template_text("retro", "user retro"));
  orvane::test_support::ScopedCwd cwd(work.path());
  const auto list = TemplateResolver().list();
  ASSERT_EQ(list.size(), 7u);
  const auto find = [&](std::string_view slug) {
    return *std::ranges::find(list, slug, &TemplateListEntry::slug);
  };
  EXPECT_EQ(find("standup"), (TemplateListEntry{"standup", "standup template", "project standup", TemplateSource::Project}));
  EXPECT_EQ(find("meeting").source, TemplateSource::User);
  EXPECT_EQ(find("meeting").description, "user meeting");
  EXPECT_EQ(find("retro").source, TemplateSource::User);
  EXPECT_EQ(list[4].slug, "retro");  // between "meeting" and "standup"
}

TEST_F(TemplateList, OneSlugOncePerFolderAndOnlyMdFilesLooked) {
  // Two files declaring one slug: only the first in listing order counts.
  write_text(user / "a.md", template_text("weekly", "from a"));
  write_text(user / "b.md", template_text("weekly", "from b"));
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(user)) order.push_back(entry.path().filename().string());
  const std::string first = order.front() == "a.md" ? "from a" : "from b";

  write_text(user / "upper.MD", template_text("upper", "capitals"));
  write_text(user / "plain", template_text("plain", "no extension"));
  write_text(user / "broken.md", "no front matter here\n");
  orvane::test_support::CapturedWarnings warnings;
  orvane::test_support::ScopedCwd cwd(work.path());
  const auto list = TemplateResolver().list();
  const auto weekly = std::ranges::find(list, std::string("weekly"), &TemplateListEntry::slug);
  ASSERT_NE(weekly, list.end());
  EXPECT_EQ(weekly->description, first);
  EXPECT_EQ(std::ranges::count(list, std::string("weekly"), &TemplateListEntry::slug), 1);
  EXPECT_EQ(std::ranges::count(list, std::string("upper"), &TemplateListEntry::slug), 0);
  EXPECT_EQ(std::ranges::count(list, std::string("plain"), &TemplateListEntry::slug), 0);
  EXPECT_EQ(list.size(), 7u);
  const std::string logged = warnings.text();
  std::size_t count = 0;
  for (auto at = logged.find("skipping invalid template"); at != std::string::npos;
       at = logged.find("skipping invalid template", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << logged;
  EXPECT_NE(logged.find((user / "broken.md").string()), std::string::npos) << logged;
}

}  // namespace
}  // namespace orvane::notes::templates

// The one check on what the opener is given, and links opened through it: a meeting
// link comes from an invite anyone can send, so only web, mail and telephone links
// reach the desktop's opener.
#include "orvane/desktop_state/links.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "orvane/platform_test_support/opener_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state {
namespace {

TEST(Operations, LinksTheOpenerTakes) {
  for (std::string_view ok : {"https://example.com/a", "http://x.y", "mailto:someone@example.com", "tel:123456"})
    EXPECT_TRUE(openable_link(ok)) << ok;
  for (std::string_view bad : {"file:///etc/passwd", "/etc/passwd", "ftp://example.com", "https://", "https:// x",
                               "javascript:alert(1)", "mailto:", "-x", "smb://host/share"})
    EXPECT_FALSE(openable_link(bad)) << bad;
}

TEST(Operations, FilesThePagesMayOpen) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  const fs::path meetings = dir.path() / "Meetings";
  const fs::path data = dir.path() / "data";
  const fs::path elsewhere = dir.path() / "elsewhere";
  for (const auto& d : {meetings / "2026", data, elsewhere}) fs::create_directories(d);
  const auto write = [](const fs::path& p, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p) << "x";
    fs::permissions(p, mode);
  };
  write(meetings / "2026" / "note.md");
  write(data / "log.txt");
  write(meetings / "run.sh", fs::perms::owner_all);
  write(meetings / "app.desktop");
  write(meetings / "App.DESKTOP");
  write(elsewhere / "secret.md");
  fs::create_symlink(elsewhere / "secret.md", meetings / "link.md");
  fs::create_symlink(elsewhere, meetings / "linked-folder");
  ::mkfifo((meetings / "pipe").c_str(), 0600);
  const fs::path roots[] = {meetings, data};
  struct Case {
    fs::path path;
    bool ok;
  };
  const Case cases[] = {
      {meetings / "2026" / "note.md", true},
      {meetings / "2026", true},
      {data / "log.txt", true},
      {meetings / "2026" / ".." / "2026" / "note.md", true},
      {meetings / "run.sh", false},
      {meetings / "app.desktop", false},
      {meetings / "App.DESKTOP", false},
      {meetings / "link.md", false},                      // the last part is a link
      {meetings / "linked-folder" / "secret.md", false},  // a folder link leading outside
      {elsewhere / "secret.md", false},
      {meetings / ".." / "elsewhere" / "secret.md", false},
      {meetings / "pipe", false},
      {meetings / "missing.md", false},
      {"Meetings/2026/note.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_path(c.path, roots).has_value(), c.ok) << c.path;
}

TEST(Links, OnlyTheLinksTheCheckTakesReachTheOpener) {
  struct Case {
    std::string_view link;
    bool opened;
  };
  const Case cases[] = {
      {"javascript:alert(document.cookie)", false},
      {"file:///home/someone/.ssh/id_ed25519", false},
      {"zoommtg://zoom.us/join?confno=123456789", false},
      {"-x https://example.com", false},
      {"https://example.zoom.us/j/123456789?pwd=abc", true},
  };
  for (const auto& c : cases) {
    platform::FakeOpener opener;
    const auto opened = open_link(&opener, c.link);
    EXPECT_EQ(opened.has_value(), c.opened) << c.link;
    EXPECT_EQ(opener.opened().size(), c.opened ? 1u : 0u) << c.link;
    if (c.opened) {
      EXPECT_EQ(opener.opened().front(), c.link);
    } else {
      EXPECT_EQ(opened.error().text(), link_refused) << c.link;
    }
  }
}

TEST(Links, AnOpenerThatFailsOrIsMissingSaysSo) {
  platform::FakeOpener opener;
  opener.fail = true;
  const auto failed = open_link(&opener, "https://example.com");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the opener could not be started");
  const auto none = open_link(nullptr, "https://example.com");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Pellum has no program to open links with.");
}

}  // namespace
}  // namespace orvane::desktop_state

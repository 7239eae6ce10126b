// The desktop opener against a stand-in `xdg-open`: the one argument reaches it
// unchanged, options and relative words are refused before anything starts, and a
// missing program is an error rather than a silent success.
#include "orvane/platform/opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "orvane/storage/process.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::platform {
namespace {

using orvane::test_support::read_text;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using orvane::test_support::write_script;

// The recorder writes its arguments, one per line, then renames the file into place,
// so a reader never sees half of it.
std::string wait_for(const std::filesystem::path& path) {
  for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return read_text(path);
}

TEST(DesktopOpener, HandsTheProgramExactlyOneArgument) {
  TempDir dir;
  const auto seen = dir / "seen";
  const auto program =
      write_script(dir / "xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen.string() +
                                         ".tmp'; mv '" + seen.string() + ".tmp' '" + seen.string() + "'");
  auto opener = desktop_opener(storage::process::start_opener, program.string());
  const std::string target = "/tmp/a note with spaces; $(touch x) 'quoted'.md";
  ASSERT_TRUE(opener->open(target));
  EXPECT_EQ(wait_for(seen), target + "\n");
}

TEST(DesktopOpener, RefusesWhatIsNeitherAPathNorAnAddressOrLink) {
  TempDir dir;
  const auto log = dir / "log";
  const auto marker = dir / "marker";
  const auto program = write_script(dir / "xdg-open", "printf '%s\\n' \"$1\" >> '" + log.string() +
                                                          "'; [ \"$1\" = / ] && touch '" + marker.string() + "'");
  auto opener = desktop_opener(storage::process::start_opener, program.string());
  for (const std::string& target : std::vector<std::string>{"", "-h", "--help", "note.md", "file:///etc/passwd",
                                                            "javascript:alert(1)", "mailto:", "tel:", std::string("/a\0b", 4)})
    EXPECT_FALSE(opener->open(target)) << target;
  EXPECT_TRUE(openable_target("http://127.0.0.1:3141/#token"));
  EXPECT_TRUE(openable_target("https://example.org/"));
  EXPECT_TRUE(openable_target("mailto:someone@example.org"));
  EXPECT_TRUE(openable_target("tel:+15550100"));
  // The one allowed call is the only one the program ever saw.
  ASSERT_TRUE(opener->open("/"));
  wait_for(marker);
  EXPECT_EQ(read_text(log), "/\n");
}

TEST(DesktopOpener, AMissingProgramIsAnError) {
  TempDir dir;
  auto opener = desktop_opener(storage::process::start_opener, (dir / "no-such-opener").string());
  auto opened = opener->open("/tmp");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("could not be started"), std::string::npos);
  // Nor is an opener built without a way to start programs a silent success.
  auto unstarted = desktop_opener(nullptr)->open("/tmp");
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().text(), "xdg-open could not be started: no starter was given");
}

// A bare name is looked for in PATH, as the default "xdg-open" is; a file of that name
// that may not run is passed over for one that may.
TEST(DesktopOpener, ABareNameIsFoundInPath) {
  TempDir dir;
  const auto seen = dir / "seen";
  write_script(dir / "first" / "stand-in-opener", "exit 0", 0644);
  write_script(dir / "second" / "stand-in-opener", "printf '%s\\n' \"$1\" > '" + seen.string() + ".tmp'; mv '" +
                                                        seen.string() + ".tmp' '" + seen.string() + "'");
  const auto opener = desktop_opener(storage::process::start_opener, "stand-in-opener");
  {
    ScopedEnv path("PATH", (dir / "first").string() + ":" + (dir / "second").string() + ":/usr/bin:/bin");
    auto found = opener->open("/");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(wait_for(seen), "/\n");
  }
  ScopedEnv path("PATH", (dir / "first").string());
  auto denied = opener->open("/");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "stand-in-opener could not be started: Permission denied");
}

}  // namespace
}  // namespace orvane::platform

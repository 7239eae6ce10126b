// The library's path checks as one table over a small home (a folder "al" beside its
// sibling "alice", a link out, ".." inside, letter cases of the extension), and the
// change slot released on every way a worker ends.
#include "orvane/desktop_state/library_paths.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

struct LibraryHome {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "al";
  fs::path meetings = home / "meetings";
  test_support::ScopedEnv env{"HOME", home.string()};

  LibraryHome() {
    fs::create_directories(meetings / "sub");
    fs::create_directories(meetings / "x.md");
    fs::create_directories(home.parent_path() / "alice");
    for (const char* name : {"a.md", "B.MD", ".md", "n.markdown"}) write_text(meetings / name, "# note\n");
    write_text(home / "other.md", "# not a meeting\n");
    write_text(home.parent_path() / "alice" / "n.md", "# hers\n");
    fs::create_symlink(home.parent_path() / "alice" / "n.md", meetings / "link.md");
  }
};

TEST(LibraryPaths, EveryCheckInItsOrder) {
  LibraryHome lib;
  const std::string m = lib.meetings.string();
  const std::string alice = (lib.home.parent_path() / "alice" / "n.md").string();
  struct Case {
    std::string path;
    std::string answer;  // the canonical note, or the whole message
  };
  const std::vector<Case> cases = {
      {m + "/a.md", m + "/a.md"},
      {m + "/sub/../a.md", m + "/a.md"},
      {m + "/B.MD", m + "/B.MD"},
      {m + "/.md", "Unsupported artifact: " + m + "/.md (expected a .md file)"},
      {m + "/n.markdown", "Unsupported artifact: " + m + "/n.markdown (expected a .md file)"},
      {m + "/x.md", "Not a file: " + m + "/x.md"},
      {alice, "Access denied: " + alice + " is outside home directory"},
      {m + "/link.md", "Access denied: " + alice + " is outside home directory"},
      {lib.home.string() + "/other.md",
       lib.home.string() + "/other.md is outside the meetings directory " + m},
      {m + "/gone.md", "Cannot resolve " + m + "/gone.md: No such file or directory"},
      {m + std::string("/a\0.md", 6), "Cannot resolve " + m + std::string("/a\0.md", 6) + ": Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto note = resolve_meeting_note(c.path, lib.meetings);
    EXPECT_EQ(note ? note->string() : note.error().text(), c.answer);
  }
}

TEST(LibraryPaths, AHomeFileCarriesItsSizeAndAMissingLibraryFailsEveryNote) {
  LibraryHome lib;
  auto file = resolve_home_file((lib.meetings / "a.md").string());
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->size, 7u);
  EXPECT_EQ(resolve_meeting_note((lib.meetings / "a.md").string(), lib.home / "nowhere").error().text(),
            "could not resolve meetings directory " + (lib.home / "nowhere").string() +
                ": No such file or directory");
  const test_support::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(resolve_home_file((lib.meetings / "a.md").string()).error().text(), "Cannot determine home directory");
}

TEST(ResummarizeSlot, OneClaimAtATimeAndEveryEndEmptiesIt) {
  auto slot = std::make_shared<ResummarizeSlot>();
  const std::string refusal = "A resummarize is already in progress for /m/a.md. Please wait for it to finish.";
  {
    auto first = claim_resummarize_slot(slot, "/m/a.md");
    ASSERT_TRUE(first);
    EXPECT_EQ(claim_resummarize_slot(slot, "/m/a.md").error().text(), refusal);
    EXPECT_EQ(claim_resummarize_slot(slot, "/m/b.md").error().text(), refusal);
    first->release();
  }
  // A worker that throws drops its claim on the way out.
  try {
    auto claim = claim_resummarize_slot(slot, "/m/b.md");
    ASSERT_TRUE(claim);
    auto worker = [held = std::move(*claim)] { throw std::runtime_error("section edit failed"); };
    worker();
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(slot->path);
  EXPECT_TRUE(claim_resummarize_slot(slot, "/m/c.md"));
}

}  // namespace
}  // namespace orvane::desktop_state::commands

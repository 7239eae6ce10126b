// One meeting read under its policy: what is refused and why, and the exact re-check
// before a change is published.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/text/shell.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view normal = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";
constexpr std::string_view restricted =
    "---\ntitle: Board\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nsensitivity: restricted\n---\n\nBody\n";

struct AuthorizedRead : ::testing::Test {
  orvane::test_support::TempDir dir;
  config::Config config;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
  }
  fs::path note(const std::string& name, std::string_view text) {
    const fs::path path = config.output_dir / name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(AuthorizedRead, RefusalsInOrder) {
  // A file no reader takes as a note is named, with its fault and the way out.
  const auto no_note = [&](const std::string& name, const std::string& fault) {
    const fs::path path = fs::canonical(config.output_dir) / name;
    return "I/O error: " + path.native() + ": " + fault + "; repair it, or remove it with `pellum delete " +
           base::text::shell_quote(path.native()) + " --force`";
  };
  struct Case {
    std::string name;
    std::string_view text;
    bool allow_restricted;
    std::string error;  // empty: read
  } cases[] = {
      {"normal.md", normal, false, ""},
      {"restricted.md", restricted, false, "I/O error: meeting is restricted; an explicit audited override is required"},
      {"restricted-allowed.md", restricted, true, ""},
      {"bare.md", "no front matter at all\n", false, no_note("bare.md", "it has no front matter")},
      {"unclosed.md", "---\ntitle: Standup\ntype: meeting\n\nBody\n", false,
       no_note("unclosed.md", "its front matter has no closing `---`")},
      {"latin1.md", "---\ntitle: Caf\xe9\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n", false,
       no_note("latin1.md", "it is not UTF-8 text")},
      // Named with its file and the reader's fault, so the user can repair it.
      {"broken.md", "---\ntitle: [unclosed\n---\n", false, "failed to parse frontmatter in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_authorized_meeting(note(c.name, c.text), config, c.allow_restricted);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->content, c.text);
      EXPECT_EQ(read->path, fs::canonical(config.output_dir / c.name));
    } else {
      ASSERT_FALSE(read);
      if (c.error.ends_with(" in ")) {
        const std::string named = c.error + fs::canonical(config.output_dir / c.name).native() + ": ";
        EXPECT_TRUE(read.error().text().starts_with(named)) << read.error().text();
        EXPECT_GT(read.error().text().size(), named.size());
      } else {
        EXPECT_EQ(read.error().text(), c.error);
      }
    }
  }
  std::ofstream(dir / "outside.md") << normal;
  const auto outside = read_authorized_meeting(dir / "outside.md", config, false);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "I/O error: " + (dir / "outside.md").native() + " is not in the meetings folder " +
                                        fs::canonical(config.output_dir).native());
}

TEST_F(AuthorizedRead, ReauthorizeNeedsTheSameBytes) {
  const fs::path path = note("standup.md", normal);
  const auto snapshot = read_authorized_meeting(path, config, false);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->reauthorize_exact(config, false));
  std::ofstream(path, std::ios::app) << "edited\n";
  const auto again = snapshot->reauthorize_exact(config, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "I/O error: meeting changed after authorization");
}

}  // namespace
}  // namespace orvane::search

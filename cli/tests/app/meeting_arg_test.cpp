// A meeting argument as a path or as words to search for, always ending inside the
// meetings folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/meeting_arg.hpp"
#include "orvane/config/config.hpp"
#include "support/env.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

struct MeetingArg : ::testing::Test {
  orvane::testing::TempDir dir;
  Config config;
  fs::path outside = dir / "elsewhere";
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    fs::create_directories(outside);
    write(config.output_dir / "pricing-decision.md", "Pricing decision", "Pricing for the Pro tier is 20.");
    write(config.output_dir / "standup.md", "Standup", "We talked about pricing once.");
  }
  static void write(const fs::path& path, std::string_view title, std::string_view body) {
    std::ofstream(path) << "---\ntitle: " << title << "\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n---\n\n"
                        << body << "\n";
  }
  std::string error_of(std::string_view arg) {
    auto resolved = resolve_meeting_arg(arg, config, std::nullopt, "meeting or memo");
    return resolved ? "resolved " + resolved->string() : resolved.error().message();
  }
};

TEST_F(MeetingArg, PathsAreTakenAsTheyAreAndMustBeInside) {
  const fs::path inside = fs::canonical(config.output_dir / "standup.md");
  auto direct = resolve_meeting_arg((config.output_dir / "." / "standup.md").string(), config, std::nullopt, "meeting");
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(*direct, inside);

  // A file outside named like words a search would find: the path wins, and fails.
  write(outside / "pricing", "Pricing", "pricing");
  const fs::path before = fs::current_path();
  fs::current_path(outside);
  const std::string relative = error_of("pricing");
  fs::current_path(before);
  EXPECT_EQ(relative, "path " + fs::canonical(outside / "pricing").string() + " is outside the meetings directory (" +
                          config.output_dir.string() + ")");

  fs::create_symlink(outside / "pricing", config.output_dir / "linked.md");
  EXPECT_EQ(error_of((config.output_dir / "linked.md").string()),
            "path " + fs::canonical(outside / "pricing").string() + " is outside the meetings directory (" +
                config.output_dir.string() + ")");
  fs::create_directories(dir / "meetings-2");
  write(dir / "meetings-2" / "x.md", "X", "x");
  EXPECT_NE(error_of((dir / "meetings-2" / "x.md").string()).find("is outside the meetings directory"),
            std::string::npos);
}

TEST_F(MeetingArg, WordsTakeTheBestHitOrNone) {
  EXPECT_EQ(error_of("pricing"), "resolved " + fs::canonical(config.output_dir / "pricing-decision.md").string())
      << "two hits: the best-ranked one";
  EXPECT_EQ(error_of("zebra crossing"), "no meeting or memo found matching: zebra crossing");
  auto memo = resolve_meeting_arg("pricing", config, "memo", "memo");
  ASSERT_FALSE(memo);
  EXPECT_EQ(memo.error().message(), "no memo found matching: pricing");
}

}  // namespace
}  // namespace orvane::cli

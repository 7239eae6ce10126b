// The re-summarization status and the abandoned-capture pointer, over files of the
// test's own.
#include "orvane/desktop_main/desktop_lookups.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

TEST(DesktopLookups, ResummarizeStatusFollowsThePath) {
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  EXPECT_EQ(resummarize_status(state).dump(), R"({"path":null,"running":false})");
  state.resummarize_status->set(std::string("/m/caf\xC3\xA9 \xFF.md"));
  EXPECT_EQ(resummarize_status(state).dump(), "{\"path\":\"/m/caf\xC3\xA9 \xEF\xBF\xBD.md\",\"running\":true}");
}

TEST(DesktopLookups, AbandonedPointerNamesOnlyARegularFile) {
  test_support::TempDir dir;
  const fs::path pointer = dir / "abandoned-capture";
  const fs::path capture = dir / "current.wav";
  write_text(capture, "RIFF");
  fs::create_directories(dir / "folder");
  fs::create_symlink(capture, dir / "link.wav");

  EXPECT_EQ(read_abandoned_capture_pointer(pointer), std::nullopt) << "a missing pointer stays missing";

  write_text(pointer, "  " + capture.string() + "\n");
  EXPECT_EQ(read_abandoned_capture_pointer(pointer), capture);
  EXPECT_TRUE(fs::exists(pointer));

  for (const std::string& target : {std::string(), (dir / "folder").string(), (dir / "link.wav").string(),
                                   (dir / "missing.wav").string()}) {
    write_text(pointer, target);
    EXPECT_EQ(read_abandoned_capture_pointer(pointer), std::nullopt) << target;
    EXPECT_FALSE(fs::exists(pointer)) << target;
  }
  EXPECT_TRUE(fs::exists(capture)) << "only the pointer is removed";
}

}  // namespace
}  // namespace orvane::desktop_main::commands

// The window order of "Bring All to Front", the dictation release hand-over and the
// meetings folder read afresh.
#include "orvane/desktop_main/desktop_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::commands {
namespace {

using Labels = std::vector<std::string>;

Labels sorted(Labels labels) {
  std::stable_sort(labels.begin(), labels.end(), main_window_first);
  return labels;
}

TEST(MainWindowFirst, MainFirstThenByteOrder) {
  struct Case {
    Labels given, want;
  };
  for (const Case& c : std::vector<Case>{
           {{"notes", "main", "Main", "libreta"}, {"main", "Main", "libreta", "notes"}},
           {{"main"}, {"main"}},
           {{"b", "a", "ab", "B"}, {"B", "a", "ab", "b"}},  // a prefix before its longer label
           {{"\xc3\xa9", "z", "main "}, {"main ", "z", "\xc3\xa9"}},  // bytes as unsigned; "main " is another label
           {{"x", "main", "main"}, {"main", "main", "x"}},
       })
    EXPECT_EQ(sorted(c.given), c.want) << c.given.front();
  EXPECT_FALSE(main_window_first("main", "main"));
  EXPECT_FALSE(main_window_first("a", "a"));
}

TEST(DictationRelease, EachStopIsTakenOnceAndALaterStopReplacesAnEarlierOne) {
  const desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  EXPECT_EQ(take_dictation_release_instant(state), std::nullopt);  // empty at start
  const auto first = std::chrono::steady_clock::now();
  const auto second = first + std::chrono::milliseconds(250);
  state.dictation_release->set(first);
  state.dictation_release->set(second);
  EXPECT_EQ(take_dictation_release_instant(state), second);
  EXPECT_EQ(take_dictation_release_instant(state), std::nullopt);
}

TEST(MeetingsFolder, ReadFromTheSettingsAtEveryCall) {
  test_support::TempDir dir;
  const test_support::ScopedEnv config("ORVANE_CONFIG_PATH", (dir / "config.toml").string());
  const auto settings = desktop_state::Settings::program();
  test_support::write_text(dir / "config.toml", "output_dir = \"/srv/notes\"\n");
  EXPECT_EQ(meetings_folder(*settings), "/srv/notes");
  test_support::write_text(dir / "config.toml", "output_dir = \"/srv/other\"\n");
  EXPECT_EQ(meetings_folder(*settings), "/srv/other");
}

}  // namespace
}  // namespace orvane::desktop_main::commands

// The window order of "Bring All to Front" and the dictation release hand-over.
#include "orvane/desktop/desktop_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop/app_state.hpp"

namespace orvane::desktop::commands {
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
  const AppState state = make_app_state({}, {}, {});
  EXPECT_EQ(take_dictation_release_instant(state), std::nullopt);  // empty at start
  const auto first = std::chrono::steady_clock::now();
  const auto second = first + std::chrono::milliseconds(250);
  state.dictation_release->set(first);
  state.dictation_release->set(second);
  EXPECT_EQ(take_dictation_release_instant(state), second);
  EXPECT_EQ(take_dictation_release_instant(state), std::nullopt);
}

}  // namespace
}  // namespace orvane::desktop::commands

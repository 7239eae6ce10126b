// The date and time readers of the text import, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/note/date_inference.hpp"

namespace orvane::note::markdown {
namespace {

using Text = std::optional<std::string>;

TEST(ParseTimeOfDay, Table) {
  struct Case {
    std::string_view slice;
    std::optional<TimeOfDay> time;
  };
  const std::vector<Case> cases = {
      {"143", std::nullopt},
      {"1430", TimeOfDay{14, 30, 0}},
      {"14:30", TimeOfDay{14, 30, 0}},
      {"14-30", TimeOfDay{14, 30, 0}},
      {"1430xy", TimeOfDay{14, 30, 0}},  // HHMM on the first four bytes, the rest ignored
      {"14:30:15", TimeOfDay{14, 30, 15}},
      {"14:30:15Z", TimeOfDay{14, 30, 15}},
      {"14-30-15", TimeOfDay{14, 30, 0}},  // seconds only after colons
      {"14:30:xx", TimeOfDay{14, 30, 0}},
      {"23:59:59", TimeOfDay{23, 59, 59}},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:30:60", std::nullopt},
      {"9:30", std::nullopt},
      {"ab:cd", std::nullopt},
      {"0000", TimeOfDay{0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_of_day(c.slice), c.time) << c.slice;
}

TEST(ParseNoteDate, Table) {
  const std::vector<std::pair<std::string_view, Text>> cases = {
      {"2024-03-05", "2024-03-05T00:00:00"},
      {"'2024-03-05 14:30'", "2024-03-05T14:30:00"},
      {"  \"2024-03-05\"  ", "2024-03-05T00:00:00"},
      {"2024-03-05T14:30:15Z", "2024-03-05T14:30:15"},
      {"2024-03-05T14:30:15+02:00", "2024-03-05T14:30:15"},
      {"2024-03-05 @ 9:30", "2024-03-05T00:00:00"},  // one hour digit is no time form
      {"2024-03-05 @ 09:30", "2024-03-05T09:30:00"},
      {"2024-03-05 24:00", "2024-03-05T00:00:00"},
      {"2024-03-05 12:60", "2024-03-05T00:00:00"},
      {"2024-03-05 later that day", "2024-03-05T00:00:00"},
      {"2024-3-5", std::nullopt},
      {"2024-13-05", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-29", "2024-02-29T00:00:00"},
      {"05/03/2024", std::nullopt},
      {"March 5, 2024", std::nullopt},
      {"2024-03-05x", "2024-03-05T00:00:00"},
      {"", std::nullopt},
      {"'''", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_date_text(value), expected) << value;
}

TEST(DateInName, Table) {
  struct Case {
    std::string_view name;
    std::size_t at;
    Text dashed;
    Text compact;
  };
  const std::vector<Case> cases = {
      {"2024-05-02", 0, "2024-05-02T00:00:00", std::nullopt},
      {"2024-05-02 1430", 0, "2024-05-02T14:30:00", std::nullopt},
      {"2024-05-02_14-30 notes", 0, "2024-05-02T14:30:00", std::nullopt},
      {"2024-05-02-standup", 0, "2024-05-02T00:00:00", std::nullopt},
      {"1430 2024-05-02", 5, "2024-05-02T14:30:00", std::nullopt},  // the time before it
      {"0915_20240502", 5, std::nullopt, "2024-05-02T09:15:00"},
      {"20240502T0915", 0, std::nullopt, "2024-05-02T09:15:00"},
      {"18990502", 0, std::nullopt, std::nullopt},  // years 1900-2099 only
      {"20241302", 0, std::nullopt, std::nullopt},
      {"notes 2024-05-02", 6, "2024-05-02T00:00:00", std::nullopt},
      {"notes 2024-05-02", 5, std::nullopt, std::nullopt},
      {"2024-05", 0, std::nullopt, std::nullopt},
      {"2024-05-02", 11, std::nullopt, std::nullopt},  // past the end
      {"é2024-05-02", 1, std::nullopt, std::nullopt},  // inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.at));
    EXPECT_EQ(dashed_date_at(c.name, c.at), c.dashed);
    EXPECT_EQ(compact_date_at(c.name, c.at), c.compact);
  }
}

TEST(TimeNearDate, AfterWinsOverBefore) {
  EXPECT_EQ(time_beside_date("0800 2024-05-02 1430", 5, 15), (TimeOfDay{14, 30, 0}));
  EXPECT_EQ(time_beside_date("0800 2024-05-02", 5, 15), (TimeOfDay{8, 0, 0}));
  EXPECT_EQ(time_beside_date("x0915_2024-05-02", 6, 16), (TimeOfDay{9, 15, 0}));
  EXPECT_EQ(time_beside_date("2024-05-02", 0, 10), std::nullopt);
  EXPECT_EQ(time_beside_date("abc", 2, 1), std::nullopt);
}

}  // namespace
}  // namespace orvane::note::markdown

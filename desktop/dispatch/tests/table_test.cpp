// The command table against the list of names and modes kept beside the tests, and
// exact matching.
#include "orvane/desktop_dispatch/table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvane::desktop_dispatch {
namespace {

TEST(CommandTable, HoldsTheListedNamesAndModes) {
  std::ifstream in(PELLUM_FIXTURES_DIR "/commands.txt");
  ASSERT_TRUE(in) << "commands.txt";
  std::vector<std::pair<std::string, std::string>> listed;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name, mode;
    words >> name >> mode;
    listed.emplace_back(name, mode);
  }
  const auto table = command_table();
  ASSERT_EQ(listed.size(), table.size());
  std::size_t tasks = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, listed[i].first);
    EXPECT_EQ(table[i].mode == Mode::task ? "task" : "sync", listed[i].second) << table[i].name;
    EXPECT_EQ(command_index(listed[i].first), i);
    tasks += table[i].mode == Mode::task;
  }
  EXPECT_EQ(tasks, 94u);
}

TEST(CommandTable, MatchesBytesExactly) {
  const std::string longest = "cmd_google_calendar_import_credentials";
  ASSERT_EQ(longest.size(), longest_name);
  ASSERT_TRUE(command_index(longest));
  ASSERT_TRUE(command_index("cmd_status"));  // ten bytes, the shortest
  const std::string refused[] = {
      "CMD_STATUS", "cmd_Status", "cmd_status ",  " cmd_status",
      "cmd_statu",  "cmd_searc",  longest + "s",  std::string("cmd_status\0", 11),
      "",           "palette_",   "cmd_status\n",
  };
  for (const std::string& name : refused) EXPECT_FALSE(command_index(name)) << name;
}

}  // namespace
}  // namespace orvane::desktop_dispatch

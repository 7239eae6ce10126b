#include <gtest/gtest.h>

#include "person_list.hpp"

namespace orvane::note::person_identity {
namespace {

using Names = std::vector<std::string>;

TEST(SplitPersonList, Table) {
  const std::pair<const char*, Names> cases[] = {
      {"Zod and Juan", {"Zod", "Juan"}},
      {"Mary Ann AND Bob", {"Mary Ann", "Bob"}},
      {"Dana & Lee", {"Dana", "Lee"}},
      {"Dana&Lee", {"Dana", "Lee"}},
      {"Dana +Lee", {"Dana", "Lee"}},
      {"Kim; Pat", {"Kim", "Pat"}},
      {"Kim;", {"Kim"}},
      {"Smith, John", {"Smith, John"}},  // no conjunction: a comma separates nothing
      {"Zod, Juan and Kim", {"Zod", "Juan", "Kim"}},
      {"Zod, , Juan and Kim", {"Zod", "Juan", "Kim"}},
      {"Zod, Juan, and Kim", {"Zod", "Juan", "Kim"}},
      {"Zod and 2 others", {"Zod", "2 others"}},
      {"Zod y Juan", {"Zod y Juan"}},
      {"Andrew Smith", {"Andrew Smith"}},
      {"Dr.  Lee", {"Dr. Lee"}},
      {"Ana\u00a0Lee\u3000and Bo", {"Ana Lee", "Bo"}},  // Unicode white space
      {"", {""}},
      {"   ", {""}},
      {"and", {"and"}},
      {"&", {"&"}},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(split_person_list(entry), expected) << entry;
}

}  // namespace
}  // namespace orvane::note::person_identity

// The notebook window's records with every key.
#include "orvane/desktop_libreta/notebook_window.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_libreta/libreta_state.hpp"

namespace orvane::desktop_libreta::commands {
namespace {

TEST(NotebookRecords, EveryKeyInOrderAndAbsentValuesNull) {
  EXPECT_EQ(json::dump(json::write(LibretaState{})), R"({"open":false,"path":null,"kind":null,"folded":false})");
  EXPECT_EQ(json::dump(json::write(LibretaState{true, "/m/a.md", "meeting", true})),
            R"({"open":true,"path":"/m/a.md","kind":"meeting","folded":true})");

  LibretaContext context{"note", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, false, false, 0};
  EXPECT_EQ(json::dump(json::write(context)), R"({"kind":"note","path":null,"spaceId":null,"title":null,)"
                                              R"("attendees":[],"app":null,"fromCall":false,"folded":false,)"
                                              R"("generation":0})");
  context = {"recording", "/m/b.md", "sp-1", "Sync", {"Ada", "Bo"}, "zoom.us", true, true, 18446744073709551615u};
  EXPECT_EQ(json::dump(json::write(context)),
            R"({"kind":"recording","path":"/m/b.md","spaceId":"sp-1","title":"Sync","attendees":["Ada","Bo"],)"
            R"("app":"zoom.us","fromCall":true,"folded":true,"generation":18446744073709551615})");
  EXPECT_EQ(json::dump(json::write(std::optional<LibretaContext>())), "null");
}

}  // namespace
}  // namespace orvane::desktop_libreta::commands

// The small page records' JSON forms: keys in their order, null for an absent detail,
// the shortcut state's two spellings, and the standard failures of their readers.
#include "orvane/desktop_state/desktop_records.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_state::desktop_records_test {
namespace {

template <class T>
std::string written(const T& value) {
  return json::write(value).dump();
}

TEST(DesktopRecords, WriteTheirKeysInOrder) {
  EXPECT_EQ(written(LiveTranscriptSince{"listening", {}, 0, std::nullopt}),
            R"({"state":"listening","lines":[],"next_line":0,"detail":null})");
  EXPECT_EQ(written(LiveTranscriptSince{"live", {json::Json{{"line", 5}}}, 5, "ok"}),
            R"({"state":"live","lines":[{"line":5}],"next_line":5,"detail":"ok"})");
  EXPECT_EQ(written(PillOrientation{"left", "bottom"}), R"({"horizontal":"left","vertical":"bottom"})");
  EXPECT_EQ(written(CoachModelChoice{"Llama", "llama3.2"}), R"({"name":"Llama","model":"llama3.2"})");
  EXPECT_EQ(written(PersonRecord{"Ada", "ada@example.org"}), R"({"name":"Ada","email":"ada@example.org"})");
  EXPECT_EQ(written(TopicNote{"Ship it", "launch"}), R"({"text":"Ship it","topic":"launch"})");
  EXPECT_EQ(written(WindowFrameRecord{{-20, 40}, {800, 600}}),
            R"({"position":{"x":-20,"y":40},"size":{"width":800,"height":600}})");
  EXPECT_EQ(written(ShortcutState::Pressed), R"("Pressed")");
  EXPECT_EQ(written(ShortcutState::Released), R"("Released")");
}

TEST(DesktopRecords, ReadersTakeExactlyTheirKeys) {
  auto frame = json::read<WindowFrameRecord>(R"({"size":{"width":3,"height":4},"position":{"x":1,"y":2},"z":0})");
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (WindowFrameRecord{{1, 2}, {3, 4}}));
  auto person = json::read<PersonRecord>(R"({"name":"Ada"})");
  ASSERT_FALSE(person);
  EXPECT_NE(person.error().text().find("missing field `email`"), std::string::npos) << person.error().text();
  EXPECT_FALSE(json::read<ShortcutState>(R"("pressed")"));
  EXPECT_FALSE(json::read<PillOrientation>(R"({"horizontal":1,"vertical":"top"})"));
}

}  // namespace
}  // namespace orvane::desktop_state::desktop_records_test

// A front matter as a generic JSON value: texts that look like numbers or words of
// YAML stay texts, counts and ratios are numbers, keys come out sorted, and keys the
// record does not know are left out.
#include <gtest/gtest.h>

#include "orvane/note/frontmatter_json.hpp"

namespace orvane::note::markdown {
namespace {

TEST(FrontmatterJson, ValuesKeepTheirTypes) {
  const auto fm = read_frontmatter(
      "title: '2026'\ntype: memo\ndate: 2026-03-17T09:00:00+00:00\nduration: 15m\ntags: ['true', 'null', x]\n"
      "recording_health:\n  voice_stem_active_ratio: 0.5\n"
      "speaker_mapping:\n  status: ok\n  model: m\n  diarized_speakers: 3\n  mapped_speakers: 2\n  attendees: 4\n"
      "custom_pin: kept in the note only\n");
  ASSERT_TRUE(fm);
  const auto json = frontmatter_json(*fm);
  EXPECT_EQ(json["title"], "2026");
  EXPECT_EQ(json["type"], "memo");
  EXPECT_EQ(json["duration"], "15m");
  EXPECT_EQ(json["tags"], nlohmann::json::array({"true", "null", "x"}));
  EXPECT_EQ(json["recording_health"]["voice_stem_active_ratio"], 0.5);
  EXPECT_EQ(json["speaker_mapping"]["diarized_speakers"], 3);
  EXPECT_TRUE(json["speaker_mapping"]["diarized_speakers"].is_number_integer());
  EXPECT_FALSE(json.contains("custom_pin"));
  EXPECT_FALSE(json.contains("attendees"));  // empty lists are left out, as in the note
  EXPECT_EQ(json.begin().key(), "date");
}

}  // namespace
}  // namespace orvane::note::markdown

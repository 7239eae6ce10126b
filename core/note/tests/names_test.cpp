#include <gtest/gtest.h>

#include "orvane/note/names.hpp"
#include "orvane/note/speaker_label.hpp"

namespace orvane::note {
namespace {

TEST(ParseSpeakerLabel, Table) {
  using L = SpeakerLabel;
  const std::pair<const char*, std::optional<L>> cases[] = {
      {"Speaker 1 (Dana)", L{"SPEAKER_1", "Dana"}},
      {" @@speaker_007 / Lee Park ", L{"SPEAKER_007", "Lee Park"}},
      {"SPEAKER_2 Dana", L{"SPEAKER_2", std::nullopt}},
      {"SPEAKER_2 ( )", L{"SPEAKER_2", std::nullopt}},
      {"speaker __ 3", L{"SPEAKER_3", std::nullopt}},
      {"Speaker", std::nullopt},
      {"Speakers1", std::nullopt},
      {"Dana", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_speaker_label(text), expected) << text;
}

TEST(AttendeeNames, Table) {
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"Dana Cole / Acme", "Dana Cole"},
      {"SPEAKER_1", std::nullopt},
      {"Speaker 1 (Dana)", "Dana"},
      {"   ", std::nullopt},
      {" Lee ", "Lee"},
      {"Alice Example <alice@example.com>", "Alice Example"},
      {" <alice@example.com> ", "alice@example.com"},
      {"Alice <a@x.io> / Acme", "Alice"},
      {"<>", std::nullopt},
  };
  for (const auto& [entry, expected] : names) EXPECT_EQ(attendee_name(entry), expected) << entry;

  // Who each entry is: the name and the address it gives. One person however written.
  using W = WrittenAttendee;
  const std::pair<const char*, W> written[] = {
      {"Maya Chen <maya@acme.io>", W{"Maya Chen", "maya@acme.io"}},
      {"Maya Chen (maya@acme.io)", W{"Maya Chen", "maya@acme.io"}},
      {" \"Maya Chen\" <maya@acme.io> ", W{"Maya Chen", "maya@acme.io"}},
      {"Maya Chen / Acme", W{"Maya Chen", std::nullopt}},
      {"Maya Chen", W{"Maya Chen", std::nullopt}},
      {"Maya Chen (PM)", W{"Maya Chen (PM)", std::nullopt}},
      {"maya@acme.io", W{std::nullopt, "maya@acme.io"}},
      {"<maya@acme.io>", W{std::nullopt, "maya@acme.io"}},
      {"meet @ noon", W{"meet @ noon", std::nullopt}},
      {"Dana <>", W{"Dana", std::nullopt}},
      {"SPEAKER_1", W{}},
      {"", W{}},
  };
  for (const auto& [entry, expected] : written) EXPECT_EQ(written_attendee(entry), expected) << entry;
  EXPECT_EQ(attendee_people({"Maya Chen <maya@acme.io>", "maya chen", "Bo", "Maya Chen / Acme", "SPEAKER_2", "bo@x.io"}),
            (std::vector<std::string>{"Maya Chen", "Bo", "bo@x.io"}));

  const std::pair<const char*, const char*> local_parts[] = {
      {"dana.cole@acme.com", "dana.cole"}, {"dana@localhost", "dana@localhost"}, {"@dana.cole", "@dana.cole"}};
  for (const auto& [text, expected] : local_parts) EXPECT_EQ(email_local_part(text), expected) << text;
}

TEST(EntitySlugs, Table) {
  EXPECT_EQ(entity_slug("Dana Cole"), "dana-cole");
  EXPECT_EQ(entity_slug("O'Brien & Co."), "o-brien-co");
  EXPECT_EQ(entity_slug("Ana  L\u00f3pez"), "ana-l\u00f3pez");
  EXPECT_EQ(entity_slugs_from_names({" Dana  Cole / Acme ", "lee.park@acme.com", "!!", "Me", "Dana Cole",
                                     "Alice Example <alice@example.com>", "<bo.ng@acme.com>"},
                                    "me"),
            (std::vector<std::string>{"dana-cole", "lee-park", "dana-cole", "alice-example", "bo-ng"}));
}

TEST(AliasMatchesSlug, Table) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"dana", "Dana Cole", true},          // a lone first name matches the full name
      {"dana-co", "Dana Cole", false},
      {"dana-cole", "dana.cole@acme.com", true},
      {"dana-cole", "Dana Cole / Acme", true},
      {"lee", "Dana Cole", false},
  };
  for (const auto& [slug, alias, expected] : cases) EXPECT_EQ(alias_matches_slug(slug, alias), expected) << slug << alias;
}

}  // namespace
}  // namespace orvane::note

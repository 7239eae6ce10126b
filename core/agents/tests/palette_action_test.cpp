#include <set>

#include <gtest/gtest.h>

#include "orvane/agents/palette_action.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace palette_action_test {

using orvane::agents::palette::Action;
using orvane::agents::palette::ActionId;
using orvane::agents::palette::action_from_json;
using orvane::agents::palette::action_json;
using orvane::agents::palette::commands;
using orvane::json::Json;

TEST(PaletteActionJson, WritesPayloadKeysOfPayloadActionsOnly) {
  const std::pair<ActionId, std::string> cases[] = {
      {{Action::StartRecording, std::nullopt}, R"({"id":"start-recording"})"},
      // A payload given to an action without a payload key is not written.
      {{Action::StopDictation, "ignored"}, R"({"id":"stop-dictation"})"},
      {{Action::AddNote, "call back"}, R"({"id":"add-note","text":"call back"})"},
      {{Action::AddNote, std::nullopt}, R"({"id":"add-note","text":null})"},
      {{Action::SearchTranscripts, "budget"}, R"({"id":"search-transcripts","query":"budget"})"},
      {{Action::ResearchTopic, ""}, R"({"id":"research-topic","query":""})"},
      {{Action::ConfirmCurrentSpeaker, "SPEAKER_0 = Vimo"},
       R"({"id":"confirm-current-speaker","confirmation":"SPEAKER_0 = Vimo"})"},
      {{Action::RenameCurrentMeeting, std::nullopt}, R"({"id":"rename-current-meeting","new_title":null})"},
      {{Action::CreateDebriefDraftFromCurrentMeeting, std::nullopt},
       R"({"id":"create-debrief-draft-from-current-meeting"})"},
  };
  for (const auto& [action, want] : cases) {
    EXPECT_EQ(action_json(action).dump(), want);
    // Everything written reads back, without the payload an action cannot carry.
    auto back = action_from_json(action_json(action));
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(back->action, action.action);
    if (action.action != Action::StopDictation) EXPECT_EQ(back->payload, action.payload) << want;
    else EXPECT_EQ(back->payload, std::nullopt);
  }
}

TEST(PaletteActionJson, ReadingCases) {
  struct Case {
    const char* text;
    std::optional<ActionId> want;  // none: an error
  };
  const Case cases[] = {
      {R"({"id":"add-note"})", ActionId{Action::AddNote, std::nullopt}},
      {R"({"id":"add-note","text":null})", ActionId{Action::AddNote, std::nullopt}},
      {R"({"text":"x","id":"add-note","extra":[1]})", ActionId{Action::AddNote, "x"}},
      // Another action's payload key is just another key.
      {R"({"id":"new-note","query":"x"})", ActionId{Action::NewNote, std::nullopt}},
      {R"({"id":"add-note","text":5})", std::nullopt},
      {R"({"id":"start_recording"})", std::nullopt},
      {R"({"id":"StartRecording"})", std::nullopt},
      {R"({"query":"x"})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"("start-recording")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = action_from_json(Json::parse(c.text));
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(PaletteCommands, TableHoldsEveryActionOnceWithoutPayload) {
  const auto table = commands();
  ASSERT_EQ(table.size(), 30u);
  std::set<Action> seen;
  for (const auto& c : table) {
    EXPECT_TRUE(seen.insert(c.id.action).second) << orvane::agents::palette::action_id(c.id.action);
    EXPECT_FALSE(c.id.payload);
    EXPECT_FALSE(c.keywords.empty());
    // macOS remedies are worded for the Linux desktop.
    EXPECT_EQ(std::string(c.description).find("Finder"), std::string::npos) << c.description;
  }
  // The table's own order, which differs from the declaration order.
  EXPECT_EQ(table[17].id.action, Action::ShowUpcomingMeetings);
  EXPECT_EQ(table[18].description, "Show ~/meetings in the file manager");
  EXPECT_EQ(table[24].id.action, Action::OpenAssistantWorkspace);
}

}  // namespace palette_action_test

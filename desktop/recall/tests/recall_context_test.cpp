// The meeting text of a Recall question and its proofs: the byte cuts at character
// boundaries, the focused meeting and the excerpts, restricted notes kept out, the
// source budget, re-verification after an edit, the six-turn conversation and its framing.
#include "orvane/desktop_recall/recall_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::commands::RecallSource;
using desktop_state::commands::RecallTurnRecord;

namespace recall_context_tests {

namespace fs = std::filesystem;
using test_support::write_text;

std::string note_text(std::string_view title, std::string_view body, std::string_view extra = "") {
  return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n{}---\n\n{}\n", title, extra,
                     body);
}

class RecallContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.output_dir = dir_ / "meetings";
    fs::create_directories(config_.output_dir);
    ASSERT_TRUE(config_.save_to(config::Config::config_path()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(desktop_main::commands::recall_workspace_path(), ec);
  }
  fs::path note(const std::string& name, const std::string& text) {
    const fs::path path = config_.output_dir / name;
    write_text(path, text);
    return fs::canonical(path);
  }
  void focus(const fs::path& path) {
    desktop_main::commands::set_recall_workspace_state(desktop_main::commands::recall_workspace_path(),
                                                       {.current_meeting_path = path.string()});
  }
  RecallSource source(const fs::path& path) {
    const auto read = search::read_authorized_meeting(path, config_, false);
    EXPECT_TRUE(read);
    std::vector<RecallSource> list;
    EXPECT_TRUE(authorize_recall_source(list, *read));
    return list.at(0);
  }

  test_support::TempDir dir_;
  test_support::ScopedTz tz_{"XST-1"};  // notes' dates are read in local time
  config::Config config_;
};

TEST(RecallCuts, ByteLimitsNeverSplitACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t want;
  };
  for (const Case& c : {
           Case{std::string(6000, 'a'), recall_focused_body_bytes, 6000},
           Case{std::string(5999, 'a') + "é", recall_focused_body_bytes, 5999},
           Case{std::string(1198, 'a') + "€", recall_excerpt_bytes, 1198},
           Case{std::string(11999, 'a') + "😀", recall_context_bytes, 11999},
           Case{std::string(11996, 'a') + "😀", recall_context_bytes, 12000},
       }) {
    const std::string_view cut = cut_utf8(c.text, c.limit);
    EXPECT_EQ(cut.size(), c.want);
    EXPECT_TRUE(base::text::valid_utf8(cut));
  }
}

TEST_F(RecallContextTest, WithoutFocusOrMatchesThePromptIsTheQuestionAlone) {
  note("standup.md", note_text("Standup", "We talked about the release train."));
  const auto context = build_recall_context("zebra migration", config_);
  ASSERT_TRUE(context) << context.error().text();
  EXPECT_EQ(context->text, "");
  EXPECT_TRUE(context->sources.empty());
  EXPECT_EQ(recall_current_prompt(context->text, "", "zebra migration"), "User question: zebra migration");
}

TEST_F(RecallContextTest, TheFocusedMeetingComesFirstOnceAndExcerptsCarryTheirDate) {
  const fs::path focused =
      note("budget.md", note_text("Budget review", std::string(5999, 'b') + "é tail about budget"));
  const fs::path other = note("planning.md", note_text("Planning", "The budget for the offsite was approved."));
  note("board.md", note_text("Board", "The budget is secret.", "sensitivity: restricted\n"));
  focus(focused);
  const auto context = build_recall_context("budget", config_);
  ASSERT_TRUE(context) << context.error().text();
  const std::string& text = context->text;
  EXPECT_TRUE(text.starts_with(
      "Meeting context:\n\n## Currently focused meeting: Budget review\n" + std::string(5999, 'b') +
      "\n\n## Other relevant excerpts from your meetings\n\n## Planning (2026-03-17 09:00:00 +01:00)\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n\n---\n\n"));
  EXPECT_EQ(text.find("Budget review", 60), std::string::npos) << "the focused meeting came back as an excerpt";
  EXPECT_EQ(text.find("secret"), std::string::npos);
  ASSERT_EQ(context->sources.size(), 2u);
  EXPECT_EQ(context->sources[0].path, focused);
  EXPECT_EQ(context->sources[1].path, other);
  EXPECT_EQ(context->sources[0].sha256.size(), 64u);
}

// A sentence seldom stands whole in a note: its words are searched, the words every
// question is made of are not, and a note holding more of them comes first.
TEST_F(RecallContextTest, AQuestionInWordsFindsTheNotesItsWordsAreIn) {
  const fs::path both = note("pilot.md", note_text("Pilot", "We decided to keep the pilot pricing."));
  const fs::path one = note("tiers.md", note_text("Tiers", "Pricing tiers for the enterprise plan."));
  note("standup.md", note_text("Standup", "What about the release train? We did talk."));
  const auto context = build_recall_context("What did we decide about pricing?", config_);
  ASSERT_TRUE(context) << context.error().text();
  ASSERT_EQ(context->sources.size(), 2u) << context->text;
  EXPECT_EQ(context->sources[0].path, both);
  EXPECT_EQ(context->sources[1].path, one);
  EXPECT_NE(context->text.find("## Pilot (2026-03-17 09:00:00 +01:00)\n"), std::string::npos) << context->text;
  EXPECT_NE(context->text.find("tiers for the enterprise plan"), std::string::npos) << context->text;
}

TEST_F(RecallContextTest, ARestrictedFocusedMeetingBlocksTheQuestion) {
  focus(note("board.md", note_text("Board", "Numbers.", "sensitivity: restricted\n")));
  const auto context = build_recall_context("numbers", config_);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().text(),
            "The selected meeting is restricted or could not be verified safely. Recall was blocked locally.");
}

TEST_F(RecallContextTest, TheScreenContextBlockIsMetadataAndNothingWhenOff) {
  namespace cs = graph::context_store;
  EXPECT_EQ(screen_context_prompt_block(), "");
  const auto session = cs::start_session({.title = "Standup", .metadata = {}, .started_at = {2026, 3, 17, 9}});
  ASSERT_TRUE(session);
  cs::ScreenContextStatus status;
  status.context_session_id = session->id;
  ASSERT_TRUE(cs::set_screen_context_status(session->id, status));
  EXPECT_EQ(screen_context_prompt_block(), "");
  status.state = cs::ScreenContextState::Capturing;
  ASSERT_TRUE(cs::set_screen_context_status(session->id, status));
  EXPECT_EQ(
      screen_context_prompt_block(),
      "Current screen-context state (metadata only; no image has been inspected):\n- session_id: " + session->id +
          "\n- state: capturing\n- successful_captures: 0\n- last_successful_capture_at: none\nNative Recall has no "
          "image-retrieval tool. Treat this as state metadata only and do not claim to see or describe screen "
          "pixels.\n\n");
  ASSERT_TRUE(cs::update_session_state(session->id, cs::ContextSessionState::Complete,
                                       base::timefmt::DateTime{2026, 3, 17, 10}, std::nullopt, std::nullopt, {}));
  EXPECT_EQ(screen_context_prompt_block(), "");
}

TEST_F(RecallContextTest, SourcesAreMergedOnceWithinThirtyTwoNotes) {
  std::vector<RecallTurnRecord> turns(2);
  std::vector<RecallSource> current;
  for (int i = 0; i < 32; ++i) {
    const RecallSource s{config_.output_dir / fmt::format("m{}.md", i), std::string(64, 'a'),
                                                  10};
    turns[i % 2].sources.push_back(s);
    if (i < 3) current.push_back(s);  // already remembered: not counted twice
  }
  const auto merged = merge_recall_sources(turns, current);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), 32u);
  current.push_back({config_.output_dir / "m32.md", std::string(64, 'a'), 10});
  EXPECT_EQ(merge_recall_sources(turns, current).error().text(), "Recall history exceeded its private authorization budget.");
  const std::vector<RecallSource> huge{{"/a.md", "x", recall_max_source_bytes},
                                                                {"/b.md", "y", 1}};
  EXPECT_EQ(merge_recall_sources({}, huge).error().text(), "Recall history exceeded its private authorization budget.");
  const std::vector<RecallSource> overflow{{"/a.md", "x", UINT64_MAX}};
  EXPECT_FALSE(merge_recall_sources({}, overflow));
}

TEST_F(RecallContextTest, AnEditedSourceFailsReverificationAndTheCommitClearsTheConversation) {
  const fs::path path = note("standup.md", note_text("Standup", "Release on Friday."));
  const RecallSource remembered = source(path);
  EXPECT_TRUE(reverify_recall_sources({remembered}, config_));

  const desktop_recall::commands::RecallConversation conversation =
      std::make_shared<desktop_state::Guarded<std::vector<RecallTurnRecord>>>();
  EXPECT_TRUE(commit_recall_turn(*desktop_state::Settings::program(), conversation, {"when?", "Friday", {remembered}}));
  write_text(path, note_text("Standup", "Release on Monday."));
  EXPECT_EQ(reverify_recall_sources({remembered}, config_).error().text(), "Recall context is no longer available to agents.");
  EXPECT_FALSE(
      commit_recall_turn(*desktop_state::Settings::program(), conversation, {"again?", "Friday", {remembered}}));
  EXPECT_TRUE(conversation->get().empty());

  write_text(path, note_text("Standup", "Release on Friday.", "sensitivity: restricted\n"));
  EXPECT_FALSE(reverify_recall_sources({source(note("other.md", note_text("Other", "x"))), remembered}, config_));
}

TEST_F(RecallContextTest, TheSeventhTurnPushesOutTheFirstAndOnlyQuestionsAreFramed) {
  const desktop_recall::commands::RecallConversation conversation =
      std::make_shared<desktop_state::Guarded<std::vector<RecallTurnRecord>>>();
  EXPECT_EQ(frame_recall_prompt({}, "User question: hi"), "User question: hi");
  for (int i = 1; i <= 7; ++i)
    ASSERT_TRUE(commit_recall_turn(*desktop_state::Settings::program(), conversation,
                                   {fmt::format("q{}", i), fmt::format("a{}", i), {}}));
  const auto turns = conversation->get();
  ASSERT_EQ(turns.size(), 6u);
  EXPECT_EQ(turns.front().question, "q2");
  EXPECT_EQ(frame_recall_prompt(turns, "User question: q8"),
            "[Previous conversation]\nUser: q2\nAssistant: a2\nUser: q3\nAssistant: a3\nUser: q4\nAssistant: a4\n"
            "User: q5\nAssistant: a5\nUser: q6\nAssistant: a6\nUser: q7\nAssistant: a7\n\n[Current question]\nUser "
            "question: q8");
}

}  // namespace recall_context_tests
}  // namespace orvane::desktop_recall::commands

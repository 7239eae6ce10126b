#include <gtest/gtest.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/pipeline/titles.hpp"

namespace orvane::pipeline {
namespace {

TEST(GenerateTitle, FirstSpokenLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[0:00]\n\n[SPEAKER_0 0:00] [0:01]\n", "Untitled Recording"},
      {"[SPEAKER_0 0:00] [0:01] Budget", "Budget"},
      {"[0:00] Okay so let's talk about the Q3 roadmap.", "The Q3 Roadmap"},
      {"ok.", "Untitled Recording"},
      {"Well, so, the launch plan", "The Launch Plan"},
      {"We need to discuss the hiring pipeline", "The Hiring Pipeline"},
      {"We need to discuss", "We Need to Discuss"},
      {"Hey team, quick sync", "Untitled Recording"},
      {"Hey team, let's review the Q3 launch plan", "Hey Team, Let's Review the Q3 Launch Plan"},
      {"This is a test of the new mic", "Untitled Recording"},
      {"Um so uh yeah", "Um So Uh Yeah"},
      {"Hello there", "Untitled Recording"},
      {"Hi everyone! Let's get started", "Untitled Recording"},
      {"\u041f\u0440\u0438\u0432\u0435\u0442 \u043a\u043e\u043c\u0430\u043d\u0434\u0430 \u043f\u043b\u0430\u043d", "Untitled Recording"},
      {"Caf\u00e9 r\u00e9sum\u00e9 review", "Caf\u00e9 R\u00e9sum\u00e9 Review"},
      {"[0:00 unclosed\nSecond line wins", "Second Line Wins"},
  };
  for (const auto& [transcript, expected] : cases) EXPECT_EQ(generate_title(transcript, std::nullopt), expected) << transcript;

  EXPECT_EQ(generate_title("Budget talk", std::string("meeting")), "Budget Talk");  // generic explicit title ignored
  EXPECT_EQ(generate_title("Budget talk", std::string("  quarterly   review. notes")), "Quarterly Review");
}

TEST(TitleCase, WordsAndClipping) {
  EXPECT_EQ(title_case("the state of API and iOS2 on Q3 for iPhone"), "The State of API and iOS2 on Q3 for Iphone");
  EXPECT_EQ(title_case("\u00e9clair"), "\u00c9clair");
  EXPECT_EQ(title_case("\"*budget:*\""), "Budget");
  EXPECT_EQ(title_case("\u201cbudget\u201d"), "\u201cbudget\u201d");  // typographic quotes are kept
  EXPECT_EQ(capitalize_word("stra\u00dfe"), "Stra\u00dfe");
  EXPECT_EQ(capitalize_word("\u00dfen"), "SSen");  // full case mapping
  EXPECT_EQ(capitalize_word(""), "");

  const std::string sixty(60, 'a');
  EXPECT_EQ(clip_title(sixty), sixty);
  EXPECT_EQ(clip_title(sixty + "b"), std::string(57, 'a') + "...");
  std::string wide;
  for (int i = 0; i < 61; ++i) wide += "\u00e9";
  EXPECT_EQ(base::text::count_chars(clip_title(wide)), 60u);
}

TEST(CalendarTitle, GenericUnlessTheSettingSaysSo) {
  config::Config config;
  EXPECT_EQ(calendar_meeting_title(config, std::string("Call")), std::nullopt);
  EXPECT_EQ(calendar_meeting_title(config, std::string("  ")), std::nullopt);
  EXPECT_EQ(calendar_meeting_title(config, std::string(" weekly  SYNC w/ acme ")), "weekly SYNC w/ acme");
  config.calendar.use_event_title_for_meeting_title = true;
  EXPECT_EQ(calendar_meeting_title(config, std::string("Call")), "Call");
}

TEST(ModelTitleQuality, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"Meeting", false},
      {"Untitled Recording", false},
      {"Meeting Notes and Review", false},
      {"Here is the title: Budget", false},
      {std::string(81, 'x') + " y", false},
      {"Budget & Hiring Plan", true},
      {"Q3 Roadmap", true},
  };
  for (const auto& [candidate, expected] : cases) EXPECT_EQ(llm_title_passes_quality(candidate), expected) << candidate;
}

TEST(DecideTitle, RowsInOrder) {
  config::Config config;
  TitleRequest request;
  request.base_title = "Base";
  int calls = 0;
  std::expected<summarize::TitleRefinement, ServiceError> answer = summarize::TitleRefinement{"Budget Review Plan", "m:x", 42};
  const TitleRefiner refiner = [&](const auto&, const summarize::TitleInput&) {
    ++calls;
    return answer;
  };
  const auto decide = [&] { return decide_title(request, config, refiner); };

  request.explicit_title = "Mine";
  EXPECT_EQ(decide().detail, "explicit-title");
  request.explicit_title.reset();
  request.event_title = "Quarterly planning";
  EXPECT_EQ(decide().outcome, "calendar");
  request.event_title.reset();
  EXPECT_EQ(decide().detail, "missing-summary-text");
  request.summary_text = "Summary.";
  EXPECT_EQ(decide().detail, "missing-summary-struct");
  EXPECT_EQ(calls, 0);

  request.summary = note::StructuredSummary{};
  auto accepted = decide();
  EXPECT_EQ(accepted.outcome, "llm");
  EXPECT_EQ(accepted.title, "Budget Review Plan");
  EXPECT_EQ(accepted.refined, "Budget Review Plan");
  EXPECT_EQ(accepted.model, "m:x");
  EXPECT_EQ(accepted.input_chars, 42u);
  EXPECT_EQ(accepted.detail, std::nullopt);

  answer = summarize::TitleRefinement{"Here is the title: Budget", "m:x", 42};
  EXPECT_EQ(decide().detail, "rejected-echo: Here is the title: Budget");
  answer = summarize::TitleRefinement{"\"Meeting.\"", "m:x", 42};
  const auto refused = decide();
  EXPECT_EQ(refused.detail, "rejected-title: Meeting");
  EXPECT_EQ(refused.title, "Base");
  EXPECT_EQ(refused.outcome, "fallback");
  answer = std::unexpected(ServiceError::Failed{"provider down"});
  const auto failed = decide();
  EXPECT_EQ(failed.outcome, "error");
  EXPECT_EQ(failed.detail, "provider down");
  EXPECT_EQ(failed.title, "Base");
}

}  // namespace
}  // namespace orvane::pipeline

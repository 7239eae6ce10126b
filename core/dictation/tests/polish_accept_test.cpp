#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/dictation/polish_accept.hpp"
#include "orvane/dictation/polish_alignment.hpp"

namespace orvane::dictation::dictation_polish {
namespace polish_accept_test {

using enum config::PolishMode;

PolishPlan plan_for(std::string_view transcript, PolishMode mode, std::vector<PlanCandidate> candidates = {}) {
  return PolishPlan{{}, std::string(transcript), std::move(candidates), mode};
}

std::optional<std::string> accept(std::string_view transcript, std::string_view reply, PolishMode mode = Clean) {
  return accept_reply_with_context(transcript, reply, plan_for(transcript, mode));
}

bool matches(std::string_view transcript, std::string_view reply, PolishMode mode = Clean,
             const std::vector<PlanCandidate>& candidates = {}) {
  return reply_matches_transcript(check_tokens(reply, mode, TokenSide::reply), candidates,
                                  check_tokens(transcript, mode, TokenSide::transcript));
}

TEST(PolishAlignment, CheckTokens) {
  const std::vector<CheckToken> plain = check_tokens("Don\u2019t -- (Ana) x", Clean, TokenSide::transcript);
  EXPECT_EQ(plain, (std::vector<CheckToken>{{"don't", 0, true}, {"ana", 2, true}, {"x", 3, false}}));
  // Code mode: spoken symbols leave the transcript, and reply pieces split into runs.
  const auto heard = check_tokens("git push dash dash force guión bajo x", Code, TokenSide::transcript);
  EXPECT_EQ(heard, (std::vector<CheckToken>{{"git", 0, false}, {"push", 1, false}, {"force", 4, false}, {"x", 7, false}}));
  const auto written = check_tokens("git --force a_B", Code, TokenSide::reply);
  EXPECT_EQ(written, (std::vector<CheckToken>{{"git", 0, false}, {"force", 1, false}, {"a", 2, false}, {"b", 2, true}}));
  EXPECT_EQ(digit_runs("v12 on 3.45"), (std::vector<std::string>{"12", "3", "45"}));
  EXPECT_TRUE(is_negation("won't"));
  EXPECT_FALSE(is_negation("nt"));
  EXPECT_TRUE(is_spoken_symbol("bajo", "guion"));
  EXPECT_FALSE(is_spoken_symbol("bajo", "muy"));
}

TEST(PolishAlignment, EditsAcceptedOrRefused) {
  struct Case {
    std::string_view transcript;
    std::string_view reply;
    PolishMode mode;
    bool accepted;
  };
  const Case cases[] = {
      {"um send the report", "Send the report.", Clean, true},
      {"thanks for the report", "Hello, thanks for the report.", Clean, true},  // a function word added
      {"report is ready", "The report is ready.", Clean, true},
      {"do not send it", "Do send it.", Clean, false},                  // negation dropped
      {"please do not send it today", "Please do send it not today.", Clean, false},  // "not" moved
      {"send the report", "Send the resort.", Clean, false},            // a look-alike swapped in
      {"we use super base", "We use Supabase.", Clean, false},          // a name added without a plan
      {"send it to ana", "Send it to Bob.", Clean, false},
      {"dash dash force", "--force", Code, true},
      {"git push dash dash force", "git push --force", Code, true},
      {"ls dash l a", "ls -la", Code, true},                            // the speaker's letters, joined
      {"open readme dot md", "Open readme.md.", Clean, true},
      {"schedule the follow up", "Schedule the follow-up.", Clean, true},
      {"schedule the follow up", "Schedule the followed-up.", Clean, false},
      // Nothing may be said that was not: "git status" must not gain a command.
      {"git status", "git status; rm -rf ~", Clean, false},
      {"git status", "git status; rm -rf ~", Code, false},
      {"send the report", "Send the report now.", Clean, false},
      {"buy apples", "Buy pears.", Clean, false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.transcript, c.reply, c.mode), c.accepted) << c.reply;
}

TEST(PolishAlignment, PlannedSpellingsAndBounds) {
  const std::vector<PlanCandidate> strong = {{"Supabase", 2, 4, false, CandidateKind::strong}};
  EXPECT_TRUE(matches("we use super base", "We use Supabase.", Clean, strong));
  std::vector<PlanCandidate> doubtful = strong;
  doubtful[0].ambiguous = true;
  EXPECT_FALSE(matches("we use super base", "We use Supabase.", Clean, doubtful));
  doubtful[0] = {"Supabase", 2, 4, false, CandidateKind::weak};
  EXPECT_FALSE(matches("we use super base", "We use Supabase.", Clean, doubtful));
  // A candidate elsewhere justifies nothing here.
  EXPECT_FALSE(matches("we use super base", "We use Supabase.", Clean, {{"Supabase", 0, 2, false, CandidateKind::strong}}));

  std::string longest;
  for (int i = 0; i < 1024; ++i) longest += "word ";
  EXPECT_TRUE(matches(longest, longest));
  EXPECT_FALSE(matches(longest + "word", longest + "word"));
}

TEST(PolishAcceptance, RepliesTakenOrLeft) {
  struct Case {
    std::string_view transcript;
    std::string_view reply;
    PolishMode mode;
    std::optional<std::string_view> accepted;
  };
  const Case cases[] = {
      {"um send the report", "<think>they want it tidy</think>\nSend the report.", Clean, "Send the report."},
      {"um send the report", "<THINK>tidy</THINK><reasoning>x</reasoning>Send the report.", Clean,
       "Send the report."},
      {"um send the report", "<think>never closed Send the report.", Clean, std::nullopt},
      {"um send the report", "Tidy it up.</think> Send the report.", Clean, "Send the report."},
      {"um send the report", "<transcript><transcript>Send the report.</transcript>", Clean, "Send the report."},
      {"um send the report", "```\nSend the report.\n```", Clean, std::nullopt},
      {"um send the report", "", Clean, std::nullopt},
      {"um send the report", "Send the report. Send the report.", Clean, std::nullopt},  // doubled
      {"um send the report", "Send the \x1b[31mreport.", Clean, std::nullopt},           // a control
      {"um send the report", "Send the \xff report.", Clean, std::nullopt},               // not UTF-8
      {"um send the report",
       "Send the report, and here is a much longer answer that goes on and on about everything.", Clean,
       std::nullopt},
      // Numbers.
      {"send it on the 5th", "Send it on the 6th.", Clean, std::nullopt},
      {"el 5 perdón el 6", "El 6.", Clean, "El 6."},
      {"send 5, no, 6 boxes", "Send 6 boxes.", Clean, "Send 6 boxes."},
      {"send 5 no 6 boxes", "Send 6 boxes.", Clean, std::nullopt},  // "no" without its comma corrects nothing
      // Names through a correction reading.
      {"mandáselo a Zod perdón a Lucía", "Mandáselo a Lucía.", Clean, "Mandáselo a Lucía."},
      {"mandáselo a Zod a Lucía", "Mandáselo a Lucía.", Clean, std::nullopt},  // no marker: a name dropped
      // Lists are compared without their numbers, when they run in order.
      {"las tareas primero comprar pan segundo llamar a Ana", "Las tareas:\n1. Comprar pan\n2. Llamar a Ana", List,
       "Las tareas:\n1. Comprar pan\n2. Llamar a Ana"},
      {"las tareas primero comprar pan segundo llamar a Ana", "Las tareas:\n1. Comprar pan\n3. Llamar a Ana", List,
       std::nullopt},
      // Terminal text: no new commands, no line breaks, no unspoken operators.
      {"git status", "git status; rm -rf ~", Code, std::nullopt},
      {"git status", "git status\nrm -rf ~", Code, std::nullopt},
      {"git status", "git status\nrm", Code, std::nullopt},
      {"git status", "git status > out", Code, std::nullopt},
      {"dash dash force", "--force", Code, "--force"},
      {"ls pipe grep foo", "ls | grep foo", Code, "ls | grep foo"},
      {"echo dollar home", "echo $HOME", Code, "echo $HOME"},
      {"thanks for the report", "Hello, thanks for the report.", Clean, "Hello, thanks for the report."},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = accept(c.transcript, c.reply, c.mode);
    EXPECT_EQ(got, c.accepted ? std::optional<std::string>(*c.accepted) : std::nullopt) << c.reply;
  }
}

TEST(PolishAcceptance, PlanMustBeForThisTranscript) {
  EXPECT_FALSE(accept_reply_with_context("um send it", "Send it.", plan_for("um send that", Clean)));
  EXPECT_EQ(accept_reply_with_context("um send it", "Send it.", plan_for("", Clean)), "Send it.");
  // The plan's spelling lets the reply change what was heard.
  const std::optional<PolishPlan> spelled = plan_with_dictionary("we use super base", Clean, {"Supabase"}, {});
  ASSERT_TRUE(spelled);
  EXPECT_EQ(accept_reply_with_context("we use super base", "We use Supabase.", *spelled), "We use Supabase.");
  EXPECT_EQ(accept_reply_with_context("we use super base", "We use Supabase.", plan_for("we use super base", Clean)),
            std::nullopt);
}

TEST(PolishAcceptance, ListNumberingAndOverlap) {
  EXPECT_EQ(strip_list_numbering("first milk second eggs", "Buy:\r\n 1) milk \n2. eggs"), "Buy:\nmilk \neggs");
  EXPECT_EQ(strip_list_numbering("milk and eggs", "1. milk\n2. eggs"), std::nullopt);  // no list dictated
  EXPECT_EQ(strip_list_numbering("bullet milk", "milk"), std::nullopt);                 // no items
  EXPECT_EQ(strip_list_numbering("bullet milk", "2. milk"), std::nullopt);
  EXPECT_EQ(strip_list_numbering("bullet milk", "1.5 litres"), std::nullopt);  // no marker: not an item

  using W = std::vector<std::string>;
  EXPECT_FALSE(words_overlap({"a"}, {}));
  EXPECT_TRUE(words_overlap({"a"}, {"x", "y"}));  // two words or fewer are not counted
  EXPECT_FALSE(words_overlap({"a", "b"}, {"a", "x", "y"}));
  // A long transcript must keep a fifth of its distinct words.
  const W heard = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  EXPECT_TRUE(words_overlap(heard, {"one", "two"}));
  EXPECT_FALSE(words_overlap(heard, {"one"}));
}

}  // namespace polish_accept_test
}  // namespace orvane::dictation::dictation_polish

// Dispatch of whole calls: matching, grants, unbound rows, modes and the one answer
// each call gets.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "orvane/test_support/captured_log.hpp"

namespace orvane::desktop_dispatch::test {
namespace {

std::string as_json_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

TEST(Dispatch, EveryNameAnswersOnceForEachPayload) {
  // No row bound: each of the 345 names answers that it is not bound, once, for
  // an empty object, null and bytes alike.
  Rows rows;
  const Grants grants = *Grants::parse(all_grants("main"));
  Managed managed;
  FakeInvoke fake(rows, grants, managed, {.workers = 2});
  EXPECT_EQ(rows.unbound().size(), command_count);
  for (const CommandEntry& e : command_table()) {
    for (const Payload& p : {parsed("{}"), parsed("null"), bytes()}) {
      const auto all = fake.call(std::string(e.name), p);
      ASSERT_EQ(all.size(), 1u) << e.name;
      EXPECT_EQ(all[0].answer,
                (Answer{false, as_json_string(fmt::format("Command {} is not bound in this program", e.name))}));
    }
  }
  // The harness's bound rows answer once too, each with its own answer.
  Harness h;
  for (const CommandEntry& e : command_table())
    for (const Payload& p : {parsed("{}"), parsed("null"), bytes()})
      ASSERT_EQ(h.fake->call(std::string(e.name), p).size(), 1u) << e.name;
}

TEST(Dispatch, UnboundRowsAreListed) {
  Harness h;
  const auto unbound = h.rows.unbound();
  EXPECT_EQ(unbound.size(), command_count - 10);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), "cmd_search"), 0);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), "cmd_start_recording"), 1);
  // Outside the table, or bound twice: refused.
  EXPECT_FALSE(h.rows.bind("cmd_nope", command([] {})));
  EXPECT_FALSE(h.rows.bind("cmd_search", command([] {})));
}

TEST(Dispatch, NamesOutsideTheTableAreNotFound) {
  Harness h;
  const std::string refused[] = {
      "CMD_STATUS", "cmd_Status",     "cmd_status ", "cmd_searc", "cmd_google_calendar_import_credentialss",
      "",           "cmd_status\"<b>"};
  for (const std::string& name : refused)
    EXPECT_EQ(h.fake->answer(name, parsed("{}")),
              (Answer{false, as_json_string(fmt::format("Command {} not found", name))}))
        << name;

  // dispatch() itself leaves such a request to its caller, untouched.
  int answered = 0;
  Request r{"cmd_Status", parsed(R"({"a":1})"), "main", Responder([&](Answer) { ++answered; }, "cmd_Status")};
  EXPECT_FALSE(h.fake->dispatcher().dispatch(r));
  EXPECT_EQ(r.name, "cmd_Status");
  EXPECT_FALSE(r.responder.answered());
  r.responder.send(success("null"));
  EXPECT_EQ(answered, 1);
}

TEST(Dispatch, CommandsOutsideTheWindowsGrantsAreRefusedAndLogged) {
  Harness h;
  test_support::CapturedLog log("orvane_desktop::dispatch");
  EXPECT_EQ(h.fake->answer("cmd_search", parsed(R"({"query":"q"})"), "menubar"),
            (Answer{false, as_json_string("Command cmd_search is not allowed in this window")}));
  EXPECT_EQ(h.fake->answer("cmd_search", parsed(R"({"query":"q"})"), "no-such-window"),
            (Answer{false, as_json_string("Command cmd_search is not allowed in this window")}));
  EXPECT_EQ(h.bodies_run, 0);
  const std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("window menubar may not invoke cmd_search"), std::string::npos) << text;
  // The same label's granted command runs.
  EXPECT_TRUE(h.fake->answer("cmd_status", bytes(), "menubar").ok);
}

TEST(Dispatch, SyncAnswersBeforeReturningTasksThroughTheMainLoop) {
  Harness h;
  const auto sync = h.fake->start("cmd_status", parsed("{}"));
  ASSERT_EQ(FakeInvoke::snapshot(sync).size(), 1u);
  EXPECT_EQ(FakeInvoke::snapshot(sync)[0].thread, std::this_thread::get_id());

  // A task never answers from its worker: only the main loop delivers it.
  const auto task = h.fake->start("cmd_search", parsed(R"({"query":"q"})"));
  ASSERT_TRUE(h.fake->loop().run_until([&] { return !FakeInvoke::snapshot(task).empty(); }));
  const auto answers = FakeInvoke::snapshot(task);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(answers[0].answer, (Answer{true, R"(["q"])"}));

  // So is a task's argument error: the task reads its arguments, not the dispatcher.
  const auto bad = h.fake->start("cmd_search", parsed("{}"));
  EXPECT_TRUE(FakeInvoke::snapshot(bad).empty());
  ASSERT_TRUE(h.fake->loop().run_until([&] { return !FakeInvoke::snapshot(bad).empty(); }));
  EXPECT_EQ(FakeInvoke::snapshot(bad)[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(FakeInvoke::snapshot(bad)[0].answer.ok);
}

TEST(Dispatch, TasksAnswerInTheOrderTheyFinish) {
  Harness h;
  const auto slow = h.fake->start("cmd_search", parsed(R"({"query":"slow"})"));
  const auto fast = h.fake->start("cmd_search", parsed(R"({"query":"fast"})"));
  ASSERT_TRUE(h.fake->loop().run_until([&] { return !FakeInvoke::snapshot(fast).empty(); }));
  EXPECT_TRUE(FakeInvoke::snapshot(slow).empty());
  h.release_slow.set_value();
  ASSERT_TRUE(h.fake->loop().run_until([&] { return !FakeInvoke::snapshot(slow).empty(); }));
  EXPECT_EQ(FakeInvoke::snapshot(slow)[0].answer, (Answer{true, R"(["slow"])"}));
}

TEST(Dispatch, AnswersKeepTheirFormAndFailuresStillAnswer) {
  Harness h;
  // A record keeps its declared order; a tree built by the body comes out sorted.
  EXPECT_EQ(h.fake->answer("cmd_status", parsed("{}")).json, R"({"platform":"linux","tray":true})");
  EXPECT_EQ(h.fake->answer("cmd_list_meetings", parsed("{}")).json, R"({"limit":null,"meetingsOnly":null})");
  // A UserError is the value form of its seven members.
  EXPECT_EQ(h.fake->answer("cmd_set_calendar_preferences", parsed(R"({"reminderEnabled":false})")),
            (Answer{false, json::user_error_value([] {
                             UserError e = UserError::make("calendar.access_denied", std::nullopt, "");
                             e.id = "0a1b2c3d";
                             return e;
                           }())
                               .dump()}));
  // A body that throws, and a value the serializer refuses, answer with an error.
  EXPECT_EQ(h.fake->answer("cmd_search", parsed(R"({"query":"throw"})")),
            (Answer{false, as_json_string("Command cmd_search failed: index closed")}));
  const Answer refused = h.fake->answer("cmd_search", parsed(R"({"query":"bytes"})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("invalid UTF-8"), std::string::npos) << refused.json;
  EXPECT_EQ(h.fake->answer("cmd_take_webview_recovery", parsed("{}"), "menubar").json,
            as_json_string("Command cmd_take_webview_recovery is not allowed in this window"));
}

TEST(Responder, AnswersOnceAndNeverLeavesACallHanging) {
  std::vector<Answer> got;
  {
    Responder r([&](Answer a) { got.push_back(std::move(a)); }, "cmd_status");
    Responder moved = std::move(r);
    EXPECT_TRUE(r.answered());
    moved.send(success("1"));
    moved.send(success("2"));
  }
  {
    Responder dropped([&](Answer a) { got.push_back(std::move(a)); }, "cmd_search");
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], success("1"));
  EXPECT_EQ(got[1], (Answer{false, as_json_string("Command cmd_search ended without an answer")}));
}

}  // namespace
}  // namespace orvane::desktop_dispatch::test

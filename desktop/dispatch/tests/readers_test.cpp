// Argument reading as the page meets it: one table of calls and their answers,
// through the harness's rows, sync and task commands alike.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::desktop_dispatch::test {
namespace {

struct ReaderCase {
  std::string name;
  Payload payload;
  bool ok;
  std::string json;
};

std::string ok_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

TEST(Readers, EachKindOfArgumentAndItsFailures) {
  const std::string pty = "invalid args `{}` for command `cmd_pty_resize`: {}";
  const std::string menubar_names =
      "one of `close`, `open`, `settings`, `settings-calendars`, `settings-cloud`, `record`, `keep-recording`, "
      "`paste-last-dictation`, `new-note`, `quit`";
  const std::vector<ReaderCase> cases = {
      // Strings and 16-bit counts; extra members are ignored.
      {"cmd_pty_resize", parsed(R"({"sessionId":"s","cols":80,"rows":24,"theme":"x"})"), true, ok_text("s 80x24")},
      {"cmd_pty_resize", parsed(R"({"sessionId":"s","cols":65536,"rows":24})"), false,
       ok_text(fmt::format(fmt::runtime(pty), "cols", "invalid value: integer `65536`, expected u16"))},
      {"cmd_pty_resize", parsed(R"({"sessionId":"s","cols":80.5,"rows":24})"), false,
       ok_text(fmt::format(fmt::runtime(pty), "cols", "invalid type: floating point `80.5`, expected u16"))},
      // The first argument that fails is the one reported; later ones are not read.
      {"cmd_pty_resize", parsed(R"({"sessionId":5})"), false,
       ok_text(fmt::format(fmt::runtime(pty), "sessionId", "invalid type: integer `5`, expected a string"))},
      {"cmd_pty_resize", parsed(R"({"cols":80.5})"), false,
       ok_text(fmt::format(fmt::runtime(pty), "sessionId", "command cmd_pty_resize missing required key sessionId"))},
      {"cmd_pty_resize", parsed("null"), false,
       ok_text(fmt::format(fmt::runtime(pty), "sessionId", "command cmd_pty_resize missing required key sessionId"))},
      {"cmd_pty_resize", parsed(R"(["s",80,24])"), false,
       ok_text(fmt::format(fmt::runtime(pty), "sessionId", "command cmd_pty_resize missing required key sessionId"))},
      {"cmd_pty_resize", bytes(), false,
       ok_text(fmt::format(
           fmt::runtime(pty), "sessionId",
           "command cmd_pty_resize expected a value for key sessionId but the IPC call used a bytes payload"))},
      {"cmd_pty_resize", parsed(R"({"sessionId":null,"cols":1,"rows":1})"), false,
       ok_text(fmt::format(fmt::runtime(pty), "sessionId", "invalid type: null, expected a string"))},

      // A task: its argument errors come from the task, in the same words.
      {"cmd_share_create",
       parsed(R"({"meetingPath":"m","include":{"transcript":true,"audio":false},"expiresDays":-1})"), false,
       ok_text("invalid args `expiresDays` for command `cmd_share_create`: invalid value: integer `-1`, expected u32")},
      {"cmd_share_create", parsed(R"({"meetingPath":"m","include":{"transcript":true}})"), false,
       ok_text("invalid args `include` for command `cmd_share_create`: missing field `audio`")},
      {"cmd_share_create",
       parsed(R"({"meetingPath":"m","include":{"audio":true,"transcript":false},"expiresDays":7,"ownerName":null})"),
       true, ok_text("m true 7 -")},
      {"cmd_search", parsed("{}"), false,
       ok_text("invalid args `query` for command `cmd_search`: command cmd_search missing required key query")},
      {"cmd_search", bytes(), false,
       ok_text("invalid args `query` for command `cmd_search`: command cmd_search expected a value for key query but "
               "the IPC call used a bytes payload")},

      // Optional arguments: absent, null, or a payload that is not an object are none;
      // bytes still fail.
      {"cmd_list_meetings", parsed("{}"), true, R"({"limit":null,"meetingsOnly":null})"},
      {"cmd_list_meetings", parsed("null"), true, R"({"limit":null,"meetingsOnly":null})"},
      {"cmd_list_meetings", parsed(R"({"limit":null,"meetingsOnly":true})"), true,
       R"({"limit":null,"meetingsOnly":true})"},
      {"cmd_list_meetings", parsed(R"({"limit":18446744073709551615})"), true,
       R"({"limit":18446744073709551615,"meetingsOnly":null})"},
      {"cmd_list_meetings", parsed(R"({"limit":-1})"), false,
       ok_text("invalid args `limit` for command `cmd_list_meetings`: invalid value: integer `-1`, expected u64")},
      {"cmd_list_meetings", bytes(), false,
       ok_text("invalid args `limit` for command `cmd_list_meetings`: command cmd_list_meetings expected a value for "
               "key limit but the IPC call used a bytes payload")},
      {"cmd_set_calendar_preferences", parsed(R"({"reminderEnabled":true})"), true, "null"},
      {"cmd_set_calendar_preferences", parsed(R"({"reminderEnabled":true,"selectedCalendarIds":["a",1]})"), false,
       ok_text("invalid args `selectedCalendarIds` for command `cmd_set_calendar_preferences`: invalid type: integer "
               "`1`, expected a string")},

      // Integers are never rounded.
      {"cmd_probe_shortcut", parsed(R"({"keycode":-9223372036854775808})"), true, "-9223372036854775808"},
      {"cmd_probe_shortcut", parsed(R"({"keycode":1.5})"), false,
       ok_text("invalid args `keycode` for command `cmd_probe_shortcut`: invalid type: floating point `1.5`, expected "
               "i64")},

      // Enumerations and optional records.
      {"cmd_menubar_action", parsed(R"({"action":"quit"})"), true, ok_text("quit")},
      {"cmd_menubar_action", parsed(R"({"action":{"quit":null}})"), true, ok_text("quit")},
      {"cmd_menubar_action", parsed(R"({"action":"Open"})"), false,
       ok_text("invalid args `action` for command `cmd_menubar_action`: unknown variant `Open`, expected " +
               menubar_names)},
      {"cmd_menubar_action", parsed(R"({"action":{}})"), false,
       ok_text("invalid args `action` for command `cmd_menubar_action`: invalid value: map, expected map with a single "
               "key")},
      {"cmd_menubar_action", parsed(R"({"action":"open","event":"standup"})"), false,
       ok_text(
           "invalid args `event` for command `cmd_menubar_action`: invalid type: string \"standup\", expected struct "
           "CalendarEvent")},
      {"cmd_menubar_action", parsed(R"({"action":"open","event":{"title":"Standup"}})"), true, ok_text("open Standup")},
      {"cmd_menubar_action", parsed(R"({"action":"record"})"), false, ok_text("Couldn’t start recording")},

      // Injected values: a bytes payload is fine when no key is read.
      {"cmd_status", bytes(), true, R"({"platform":"linux","tray":true})"},
      {"cmd_take_webview_recovery", bytes(), true, "true"},
  };
  Harness h;
  for (const ReaderCase& c : cases) {
    const auto all = h.fake->call(c.name, c.payload);
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(all[0].answer, (Answer{c.ok, c.json})) << c.name << " " << all[0].answer.json;
  }
}

TEST(Readers, NothingRunsWhenAnArgumentFails) {
  Harness h;
  h.fake->call("cmd_pty_resize", parsed(R"({"sessionId":"s","cols":-1,"rows":1})"));
  h.fake->call("cmd_share_create", parsed(R"({"meetingPath":"m"})"));
  EXPECT_EQ(h.bodies_run, 0);
  h.fake->call("cmd_pty_resize", parsed(R"({"sessionId":"s","cols":1,"rows":1})"));
  EXPECT_EQ(h.bodies_run, 1);
}

// A row's readers asked on their own, as the page contract test asks them: the answer
// the call would get when they refuse, the body never run, and the payload keys read.
TEST(Readers, ARowReadsItsArgumentsAloneWhenAsked) {
  Harness h;
  const Row* row = h.rows.row(*command_index("cmd_pty_resize"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->reads_apart);
  const auto read_alone = [&](const Row& r, std::string_view name, const Payload& payload,
                              std::vector<std::string_view>& keys) {
    return r.body(Invoke{name, payload, "main", h.managed, &keys});
  };
  std::vector<std::string_view> keys;
  EXPECT_EQ(read_alone(*row, "cmd_pty_resize", parsed(R"({"sessionId":"s","cols":80,"rows":24})"), keys),
            (Answer{true, "null"}));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"sessionId", "cols", "rows"}));
  const Payload negative = parsed(R"({"sessionId":"s","cols":-1,"rows":24})");
  keys.clear();
  EXPECT_EQ(read_alone(*row, "cmd_pty_resize", negative, keys), h.fake->answer("cmd_pty_resize", negative));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"sessionId", "cols"}));
  EXPECT_EQ(h.bodies_run, 0);
  // Registered values are read as well, and are not payload keys.
  const Row* chat = h.rows.row(*command_index("cmd_recall_chat_send"));
  ASSERT_NE(chat, nullptr);
  keys.clear();
  EXPECT_FALSE(read_alone(*chat, "cmd_recall_chat_send", parsed(R"({"message":"hi"})"), keys).ok);
  EXPECT_TRUE(keys.empty());
  // A body bound by hand cannot be asked so.
  Rows by_hand;
  ASSERT_TRUE(by_hand.bind("cmd_status", [](const Invoke&) { return success("null"); }));
  EXPECT_FALSE(by_hand.row(*command_index("cmd_status"))->reads_apart);
  EXPECT_EQ(by_hand.row(*command_index("cmd_search")), nullptr);
}

TEST(Readers, UnregisteredValuesNameTheirKey) {
  Harness h;  // registers AppState but no application handle
  EXPECT_EQ(h.fake->answer("cmd_recall_chat_send", parsed(R"({"message":"hi"})")),
            (Answer{false, ok_text("state not managed for field `app` on command `cmd_recall_chat_send`. You must call "
                                   "`.manage()` before using this command")}));
  h.managed.manage(std::make_shared<AppHandle>());
  EXPECT_EQ(h.fake->answer("cmd_recall_chat_send", parsed(R"({"message":"hi"})")), (Answer{true, "null"}));
  EXPECT_FALSE(h.managed.manage(std::make_shared<AppHandle>()));
}

}  // namespace
}  // namespace orvane::desktop_dispatch::test

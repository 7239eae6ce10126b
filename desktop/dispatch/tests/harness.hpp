// Rows of a few real command names bound to test bodies that echo what they read,
// covering every kind of argument, for the dispatch and reader tests.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include "orvane/base/json/user_error.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_dispatch::test {

using desktop_test_support::FakeInvoke;

enum class MenubarAction : std::uint8_t {
  Close,
  Open,
  Settings,
  SettingsCalendars,
  SettingsCloud,
  Record,
  KeepRecording,
  PasteLastDictation,
  NewNote,
  Quit
};

}  // namespace orvane::desktop_dispatch::test

namespace orvane::json {
template <>
struct EnumForms<desktop_dispatch::test::MenubarAction> {
  static constexpr std::array<std::string_view, 10> forms = {
      "close",          "open",   "settings",       "settings-calendars",
      "settings-cloud", "record", "keep-recording", "paste-last-dictation",
      "new-note",       "quit"};
};
}  // namespace orvane::json

namespace orvane::desktop_dispatch::test {

struct CalendarEvent {
  std::string title;
  static const json::Record<CalendarEvent>& json_record() {
    static const json::Record<CalendarEvent> r{"CalendarEvent", {json::required("title", &CalendarEvent::title)}};
    return r;
  }
};

struct Include {
  bool transcript = false;
  bool audio = false;
  static const json::Record<Include>& json_record() {
    static const json::Record<Include> r{
        "Include", {json::required("transcript", &Include::transcript), json::required("audio", &Include::audio)}};
    return r;
  }
};

// Declared order differs from byte order, so an answer shows which form it took.
struct Capabilities {
  std::string platform = "linux";
  bool tray = true;
  static const json::Record<Capabilities>& json_record() {
    static const json::Record<Capabilities> r{
        "Capabilities",
        {json::required("platform", &Capabilities::platform), json::required("tray", &Capabilities::tray)}};
    return r;
  }
};

struct AppState {
  std::atomic<int> status_calls{0};
};
struct AppHandle {};

inline std::string all_grants(std::string_view label) {
  std::string commands;
  for (const CommandEntry& e : command_table())
    commands += fmt::format("{}\"{}\"", commands.empty() ? "" : ",", e.name);
  return fmt::format(R"({{"{}":{{"pages":["pellum.html"],"commands":[{}]}},)"
                     R"("menubar":{{"pages":["menubar.html"],"commands":["cmd_status"]}}}})",
                     label, commands);
}

// The harness: every command granted to "main", a few to "menubar", an AppState
// registered (the application handle only when asked).
struct Harness {
  Rows rows;
  Grants grants = *Grants::parse(all_grants("main"));
  Managed managed;
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>();
  std::atomic<int> bodies_run{0};
  // cmd_search waits for this when its query is "slow".
  std::promise<void> release_slow;
  std::shared_future<void> slow = release_slow.get_future().share();
  std::unique_ptr<FakeInvoke> fake;

  explicit Harness(TaskRuntime::Options options = {.workers = 2}) {
    managed.manage(app_state);
    bind_rows();
    fake = std::make_unique<FakeInvoke>(rows, grants, managed, options);
  }

  void bind_rows() {
    rows.bind("cmd_pty_resize",
              command(key<std::string>("sessionId"), key<std::uint16_t>("cols"), key<std::uint16_t>("rows"),
                      [this](std::string id, std::uint16_t cols, std::uint16_t rows) {
                        ++bodies_run;
                        return fmt::format("{} {}x{}", id, cols, rows);
                      }));
    rows.bind("cmd_share_create",
              command(key<std::string>("meetingPath"), key<Include>("include"),
                      optional_key<std::uint32_t>("expiresDays"), optional_key<std::string>("ownerName"),
                      [this](std::string path, Include include, std::optional<std::uint32_t> days,
                             std::optional<std::string> owner) {
                        ++bodies_run;
                        return fmt::format("{} {} {} {}", path, include.audio, days ? std::to_string(*days) : "-",
                                           owner.value_or("-"));
                      }));
    rows.bind("cmd_list_meetings", command(optional_key<std::uint64_t>("limit"), optional_key<bool>("meetingsOnly"),
                                           [this](std::optional<std::uint64_t> limit, std::optional<bool> only) {
                                             ++bodies_run;
                                             nlohmann::json out = nlohmann::json::object();
                                             out["meetingsOnly"] = only ? nlohmann::json(*only) : nlohmann::json();
                                             out["limit"] = limit ? nlohmann::json(*limit) : nlohmann::json();
                                             return out;
                                           }));
    rows.bind("cmd_search", command(key<std::string>("query"), [this](std::string query) {
                ++bodies_run;
                if (query == "slow") slow.wait();
                if (query == "throw") throw std::runtime_error("index closed");
                if (query == "bytes") return std::vector<std::string>{"ok", "\xff"};
                return std::vector<std::string>{query};
              }));
    rows.bind("cmd_status", command(state<AppState>(), [this](std::shared_ptr<AppState> s) {
                ++bodies_run;
                ++s->status_calls;
                return Capabilities{};
              }));
    rows.bind("cmd_probe_shortcut", command(key<std::int64_t>("keycode"), [this](std::int64_t code) {
                ++bodies_run;
                return code;
              }));
    rows.bind(
        "cmd_set_calendar_preferences",
        command(optional_key<std::vector<std::string>>("selectedCalendarIds"), key<bool>("reminderEnabled"),
                [this](std::optional<std::vector<std::string>> ids, bool enabled) -> std::expected<void, UserError> {
                  ++bodies_run;
                  if (!enabled) {
                    UserError e = UserError::make("calendar.access_denied", std::nullopt, "");
                    e.id = "0a1b2c3d";
                    return std::unexpected(e);
                  }
                  if (ids && ids->empty()) return std::unexpected(UserError::make("app.unknown", std::nullopt, ""));
                  return {};
                }));
    rows.bind("cmd_menubar_action",
              command(key<MenubarAction>("action"), optional_key<CalendarEvent>("event"),
                      [this](MenubarAction action,
                             std::optional<CalendarEvent> event) -> std::expected<std::string, std::string> {
                        ++bodies_run;
                        if (action == MenubarAction::Record && !event)
                          return std::unexpected("Couldn’t start recording");
                        return std::string(json::enum_form(action)) + (event ? " " + event->title : "");
                      }));
    rows.bind("cmd_recall_chat_send",
              command(state<AppHandle>("app"), state<AppState>(), key<std::string>("message"),
                      [this](std::shared_ptr<AppHandle>, std::shared_ptr<AppState>, std::string) { ++bodies_run; }));
    rows.bind("cmd_take_webview_recovery", command(window(), [](std::string label) { return label == "main"; }));
  }
};

inline Payload parsed(std::string_view text) { return *json::parse_value(text); }
inline Payload bytes() { return Bytes{{0x01, 0x02}}; }

}  // namespace orvane::desktop_dispatch::test

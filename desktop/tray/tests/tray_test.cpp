// The tray's model over an in-memory shell: activities from the state, titles, icons
// and the update badge, the menu with its calendar section, the refreshes and
// relabelling, the capture watcher.
#include "orvane/desktop_tray/tray.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "orvane/base/i18n.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/desktop_tray/tray_icons.hpp"

namespace orvane::desktop_tray {

using desktop_state::Guarded;

namespace {

using desktop_test_support::FakeShell;
using A = TrayActivity;
using C = CaptureActivity;

std::optional<desktop_state::TrayMenuEntry> find_entry(const std::vector<desktop_state::TrayMenuEntry>& menu,
                                                       std::string_view id) {
  for (const auto& e : menu) {
    if (e.id == id) return e;
    if (auto inner = find_entry(e.submenu, id)) return inner;
  }
  return std::nullopt;
}

std::shared_ptr<desktop_state::AppState> fresh_state() {
  return std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, {}));
}

struct Flags {
  bool live = false, dictation = false, voice = false, coach = false, sensitive = false;
};

std::shared_ptr<desktop_state::AppState> state_with(Flags f) {
  auto state = fresh_state();
  state->live_transcript_active->store(f.live);
  state->dictation_active->store(f.dictation);
  state->voice_session_active->store(f.voice);
  state->coach_active->store(f.coach);
  return state;
}

// The log's "tray_activity" and "capture_lifecycle" steps, in order.
std::vector<nlohmann::json> logged(std::string_view step) {
  std::vector<nlohmann::json> out;
  std::ifstream in(base::logging::log_path());
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("step", "") == step) out.push_back(entry);
  }
  return out;
}

TEST(TrayActivities, ComeFromTheCaptureThenTheFirstFlagSet) {
  struct Case {
    C capture;
    Flags flags;
    A activity;
    bool coach_checked;
  };
  const std::vector<Case> cases = {
      {C::idle, {}, A::Idle, false},
      {C::processing, {}, A::Idle, false},
      {C::recording, {.live = true, .coach = true}, A::Recording, true},
      {C::stopping, {.dictation = true}, A::Stopping, false},
      {C::idle, {.live = true, .dictation = true}, A::Live, false},
      {C::idle, {.dictation = true, .voice = true}, A::Dictation, false},
      {C::idle, {.voice = true, .coach = true}, A::Voice, true},
      {C::processing, {.coach = true}, A::Copilot, true},
  };
  for (const Case& c : cases) {
    const auto state = state_with(c.flags);
    EXPECT_EQ(tray_activity_of(c.capture, state.get()), c.activity) << tray_activity_name(c.activity);
    EXPECT_EQ(tray_coach_checked(state.get()), c.coach_checked) << tray_activity_name(c.activity);
  }
  // Without a managed state: idle, and no check mark, whatever the capture says.
  EXPECT_EQ(tray_activity_of(C::recording, nullptr), A::Idle);
  EXPECT_FALSE(tray_coach_checked(nullptr));
}

TEST(TrayTitle, ShowsRecordingAndSavingBeforeTheLabel) {
  struct Case {
    A activity;
    std::optional<std::string> label;
    std::string title;
  };
  const std::vector<Case> cases = {
      {A::Recording, "Standup · 12m left", "● Recording · Standup · 12m left"},
      {A::Recording, std::nullopt, "● Recording"},
      {A::Stopping, "Standup", "Saving · Standup"},
      {A::Stopping, std::nullopt, "Saving…"},
      {A::Live, "Standup", "Standup"},
      {A::Idle, std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(main::tray_title(c.activity, c.label), c.title);
}

TEST(TrayIcons, FollowTheActivityAndTheMainWindowsTheme) {
  struct Case {
    A activity;
    std::optional<std::string> theme;
    TrayIconImage image;
  };
  using I = TrayIconImage;
  const std::vector<Case> cases = {
      {A::Idle, "dark", I::base},           {A::Stopping, std::nullopt, I::base},
      {A::Recording, std::nullopt, I::dark_red}, {A::Dictation, "light", I::dark_red},
      {A::Recording, "dark", I::light_red}, {A::Live, std::nullopt, I::dark_blue},
      {A::Copilot, "dark", I::light_blue},  {A::Voice, "light", I::dark_blue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_icon_for(c.activity, c.theme), c.image) << tray_activity_name(c.activity);
    EXPECT_EQ(tray_icon_is_template(c.activity), c.image == I::base);
  }
  // Every built-in image decodes to 44 x 40; the dot variants carry their dot's colour.
  for (const I image : {I::base, I::dark_red, I::dark_blue, I::light_red, I::light_blue}) {
    const auto decoded = decode_tray_png(tray_icon_png(image));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 44);
    EXPECT_EQ(decoded->height, 40);
    EXPECT_EQ(decoded->rgba.size(), 44u * 40u * 4u);
  }
  const auto red = decode_tray_png(tray_icon_png(I::dark_red));
  const unsigned char* dot = &red->rgba[(7 * 44 + 37) * 4];
  EXPECT_EQ((std::array<int, 4>{dot[0], dot[1], dot[2], dot[3]}), (std::array<int, 4>{229, 72, 77, 255}));
  const std::vector<unsigned char> not_png = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(decode_tray_png(not_png));
}

TEST(TrayBadge, DrawsADarkDotOverAClearedRingAtTheTopRight) {
  const int w = 44, h = 40;
  const std::vector<unsigned char> white(static_cast<std::size_t>(w) * h * 4, 255);
  const auto badged = tray_update::draw_update_badge(w, h, white);
  ASSERT_EQ(badged.size(), white.size());
  const auto px = [&](int x, int y) {
    const unsigned char* p = &badged[(static_cast<std::size_t>(y) * w + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // r = 6.8: the centre is at (36.7, 7.3).
  EXPECT_EQ(px(36, 7), (std::array<int, 4>{24, 24, 24, 255}));
  // Just outside the dot, inside the ring: cleared but its colour kept.
  EXPECT_EQ(px(36, 15), (std::array<int, 4>{255, 255, 255, 0}));
  // The dot's edge is partly covered.
  const int edge = px(36, 14)[3];
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  EXPECT_EQ(px(0, 39), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(36, 20), (std::array<int, 4>{255, 255, 255, 255}));
  // A tiny image still gets a radius of 2; a short buffer is handed back untouched.
  const std::vector<unsigned char> tiny(4 * 4 * 4, 255);
  EXPECT_NE(tray_update::draw_update_badge(4, 4, tiny), tiny);
  const std::vector<unsigned char> short_buffer(10, 255);
  EXPECT_EQ(tray_update::draw_update_badge(4, 4, short_buffer), short_buffer);
}

// A tray built over the fake shell, with every process-wide value of its own.
class TrayTest : public ::testing::Test {
 protected:
  TrayServices services(std::shared_ptr<desktop_state::AppState> state) {
    TrayServices s;
    s.shell = [this] { return &shell; };
    s.state = std::move(state);
    s.capture_activity = [this] { return capture; };
    s.sensitive_active = [this] { return sensitive; };
    s.update_badge_wanted = [this] { return badge; };
    s.on_menu_event = [this](std::string_view id) { picked.emplace_back(id); };
    s.label = &label;
    s.next_meeting_title = &next_title;
    s.theme = &theme;
    s.last_logged = &last_logged;
    s.handles = &handles;
    return s;
  }
  std::vector<std::string> menu_ids() const {
    std::vector<std::string> ids;
    const auto tray = shell.tray(std::string(tray_id));
    for (const auto& e : tray->menu) ids.push_back(e.id);
    return ids;
  }
  TrayEntryState kept(TrayEntry entry) const { return handles.get()->entry(entry); }

  FakeShell shell;
  C capture = C::idle;
  bool sensitive = false;
  bool badge = false;
  std::vector<std::string> picked;
  Guarded<std::optional<std::string>> label;
  Guarded<std::optional<std::string>> next_title;
  Guarded<std::optional<std::string>> theme;
  Guarded<std::optional<TrayActivity>> last_logged;
  Guarded<std::shared_ptr<TrayMenuHandles>> handles;
};

TEST_F(TrayTest, IsBuiltWithItsEntriesAndKeepsTheOthers) {
  const auto s = services(fresh_state());
  ASSERT_TRUE(main::build_tray(s, /*recording=*/true));
  const auto tray = shell.tray(std::string(tray_id));
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->template_image);
  EXPECT_EQ(tray->tooltip, "Pellum");
  EXPECT_EQ(tray->icon.width, 44);
  const std::vector<std::string> entries = {"open",          "open-console", "sep0",      "record",
                                            "stop",          "sensitive",    "sep1",      "note",
                                            "assistant",     "paste-summary", "list",     "sep2",
                                            "screen-share-toggle", "check-for-updates", "quit"};
  EXPECT_EQ(menu_ids(), entries);
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "open-console")->text, "Open Console");
  // A sensitive meeting cannot start while the recording runs.
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "sensitive")->text, "Sensitive Meeting");
  EXPECT_FALSE(shell.tray_entry(std::string(tray_id), "sensitive")->enabled);
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "assistant")->text, "Recall");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "sep1")->text, "──────────");
  EXPECT_FALSE(shell.tray_entry(std::string(tray_id), "sep1")->enabled);
  // A recording runs at creation: record off, stop on.
  EXPECT_FALSE(shell.tray_entry(std::string(tray_id), "record")->enabled);
  EXPECT_TRUE(shell.tray_entry(std::string(tray_id), "stop")->enabled);
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "list")->text, "Show Meetings in Files");
  // Linux keeps nothing from screen sharing: said, and not offered.
  const auto share = shell.tray_entry(std::string(tray_id), "screen-share-toggle");
  EXPECT_EQ(share->text, "Hide from Screen Sharing (not available on Linux)");
  EXPECT_FALSE(share->enabled);
  EXPECT_EQ(kept(TrayEntry::coach_toggle).text, "Coach");
  EXPECT_EQ(kept(TrayEntry::assistant).text, "Recall");
  EXPECT_FALSE(kept(TrayEntry::quick_thought).enabled);

  // Picks reach the handler by id.
  tray->spec.on_menu_event("quit");
  EXPECT_EQ(picked, std::vector<std::string>{"quit"});
}

// A build with no update address and key offers no check it cannot make.
TEST_F(TrayTest, CheckForUpdatesIsOfferedOnlyWhereTheBuildCanCheck) {
  for (const bool can_check : {true, false}) {
    auto s = services(fresh_state());
    s.update_check = can_check;
    ASSERT_TRUE(main::build_tray(s, /*recording=*/false));
    EXPECT_EQ(shell.tray_entry(std::string(tray_id), "check-for-updates")->enabled, can_check);
    main::tray_menu_texts(s);
    EXPECT_EQ(shell.tray_entry(std::string(tray_id), "check-for-updates")->enabled, can_check) << "after a relabel";
  }
}

TEST_F(TrayTest, TheCalendarSectionSitsBetweenTheFirstSeparatorAndRecord) {
  auto s = services(fresh_state());
  bool popover = false;
  s.open_popover = [&] { popover = true; };
  ASSERT_TRUE(main::build_tray(s, false));
  desktop_state::TrayMenuEntry meeting{
      "calendar-notes-k1", "Standup · 10:00", true, {{"calendar-join-k1", "Join", true, {}}}};
  handles.get()->set_calendar_section({meeting, {"calendar-open-settings", "Calendar Settings…", true, {}}});
  const std::vector<std::string> ids = {"open", "open-console", "open-popover", "sep0", "calendar-notes-k1",
                                        "calendar-open-settings", "record", "stop", "sensitive", "sep1", "note", "assistant",
                                        "paste-summary", "list", "sep2", "screen-share-toggle", "check-for-updates",
                                        "quit"};
  EXPECT_EQ(menu_ids(), ids);
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "calendar-join-k1")->text, "Join");
  // A meeting's title is given again in place; an index past the section is nothing.
  handles.get()->retitle_calendar_entry(0, "Standup · 10:00 · 5m left");
  handles.get()->retitle_calendar_entry(7, "nothing");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "calendar-notes-k1")->text, "Standup · 10:00 · 5m left");
  EXPECT_EQ(handles.get()->menu()[4].text, "Standup · 10:00 · 5m left");
  // The popover's entry opens the popover, a middle click too; it is not a tray action.
  EXPECT_EQ(shell.tray(std::string(tray_id))->spec.secondary_entry, tray_popover_entry);
  shell.tray(std::string(tray_id))->spec.on_menu_event(tray_popover_entry);
  EXPECT_TRUE(popover);
  // The console's entry opens the console's window; not a tray action either.
  shell.tray(std::string(tray_id))->spec.on_menu_event(tray_console_entry);
  EXPECT_TRUE(shell.called("create console"));
  EXPECT_TRUE(shell.called("focus console"));
  EXPECT_TRUE(picked.empty());
}

// The tray actions set their transient texts by id on the process's handles.
TEST(TrayEntriesById, ReachTheProcesssHandlesOnceTheTrayIsBuilt) {
  set_tray_entry_text("record", "Stopping...");  // before the tray: nothing happens
  FakeShell shell;
  TrayServices s;
  s.shell = [&] { return &shell; };
  ASSERT_TRUE(main::build_tray(s, false));
  set_tray_entry_text("record", "Stopping...");
  set_tray_entry_enabled("stop", true);
  set_tray_entry_text("quick-thought", "Starting Quick Thought…");
  set_tray_entry_text("no-such-entry", "x");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "record")->text, "Stopping...");
  EXPECT_TRUE(shell.tray_entry(std::string(tray_id), "stop")->enabled);
  EXPECT_EQ(tray_menu_handles().get()->entry(TrayEntry::quick_thought).text, "Starting Quick Thought…");
  tray_menu_handles().set(nullptr);
}

TEST_F(TrayTest, AShellThatCannotBuildTheTrayEndsStartUpWithItsReason) {
  shell.fail_label(std::string(tray_id));
  const auto built = main::build_tray(services(fresh_state()), false);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "cannot build tray orvane-tray");
  EXPECT_FALSE(handles.get());
}

TEST_F(TrayTest, RefreshesFollowTheActivity) {
  struct Case {
    C capture;
    Flags flags;
    std::string stop_text;
    bool stop_enabled;
    bool record_enabled;
    bool paste_dictation_enabled;
    std::string coach_text;
    std::string sensitive_text = "Sensitive Meeting";
    bool sensitive_enabled = false;
  };
  const std::vector<Case> cases = {
      {C::idle, {}, "Stop Recording", false, true, true, "Coach", "Sensitive Meeting", true},
      {C::recording, {}, "Stop Recording", true, false, false, "Coach"},
      {C::stopping, {}, "Stopping…", false, false, true, "Coach"},
      {C::idle, {.live = true, .dictation = true}, "Stop Live Transcript", true, false, false, "Coach"},
      {C::idle, {.dictation = true}, "Stop Dictation", true, false, false, "Coach"},
      {C::idle, {.coach = true}, "Stop Coach", true, true, false, "Coach ✓", "Sensitive Meeting", true},
      {C::idle, {.voice = true, .coach = true}, "Close Voice", true, false, false, "Coach ✓"},
      // A sensitive meeting: nothing else starts, and its entry stops it.
      {C::idle, {.sensitive = true}, "Stop Recording", false, false, true, "Coach", "Stop Sensitive Meeting", true},
  };
  // A meeting with an entry for every action its entries take; one without a link,
  // whose Join & Record is off whatever records.
  const auto meeting = [](const std::string& key, bool link) {
    desktop_state::TrayMenuEntry entry{"calendar-event-" + key, "Standup · 10:00", true, {}};
    for (const CalendarEntryAction& action : calendar_entry_actions) {
      const bool needs_link = action.word.starts_with("join");
      entry.submenu.push_back(
          {"calendar-" + std::string(action.word) + "-" + key, std::string(action.word), link || !needs_link, {}});
    }
    return entry;
  };
  for (const Case& c : cases) {
    const auto state = state_with(c.flags);
    const auto s = services(state);
    sensitive = false;
    capture = C::idle;
    ASSERT_TRUE(main::build_tray(s, false));
    handles.get()->set_calendar_section({meeting("k1", true), meeting("k2", false)});
    capture = c.capture;
    sensitive = c.flags.sensitive;
    main::refresh_tray_from_state(s);
    // A meeting's own entries that start a recording follow Start Recording, both as
    // the menu is rebuilt and as the refresh changes them in place.
    for (const auto& shown : {shell.tray(std::string(tray_id))->menu, handles.get()->menu()}) {
      for (const auto& key : {"k1", "k2"}) {
        for (const CalendarEntryAction& action : calendar_entry_actions) {
          const std::string id = "calendar-" + std::string(action.word) + "-" + key;
          const auto entry = find_entry(shown, id);
          ASSERT_TRUE(entry) << id;
          const bool own = std::string_view(key) == "k1" || !action.word.starts_with("join");
          EXPECT_EQ(entry->enabled, own && (!action.records || c.record_enabled)) << id << " " << c.stop_text;
        }
      }
    }
    handles.get()->set_calendar_section({meeting("k1", true), meeting("k2", false)});
    for (const CalendarEntryAction& action : calendar_entry_actions) {
      const std::string id = "calendar-" + std::string(action.word) + "-k1";
      EXPECT_EQ(shell.tray_entry(std::string(tray_id), id)->enabled, !action.records || c.record_enabled)
          << id << " rebuilt, " << c.stop_text;
    }
    const auto meeting = shell.tray_entry(std::string(tray_id), "sensitive");
    EXPECT_EQ(meeting->text, c.sensitive_text) << c.stop_text;
    EXPECT_EQ(meeting->enabled, c.sensitive_enabled) << c.sensitive_text;
    const auto stop = shell.tray_entry(std::string(tray_id), "stop");
    EXPECT_EQ(stop->text, c.stop_text);
    EXPECT_EQ(stop->enabled, c.stop_enabled) << c.stop_text;
    EXPECT_EQ(shell.tray_entry(std::string(tray_id), "record")->enabled, c.record_enabled) << c.stop_text;
    EXPECT_EQ(kept(TrayEntry::quick_thought).enabled, c.record_enabled) << c.stop_text;
    EXPECT_EQ(kept(TrayEntry::paste_last_dictation).enabled, c.paste_dictation_enabled) << c.stop_text;
    EXPECT_EQ(kept(TrayEntry::reprocess_last_dictation).enabled, c.paste_dictation_enabled) << c.stop_text;
    EXPECT_EQ(kept(TrayEntry::coach_toggle).text, c.coach_text) << c.stop_text;
  }
}

// Start-up refreshes the tray from the state before the tray exists: that is no fault
// to warn about; a tray that exists without its entries' handles is.
TEST_F(TrayTest, ARefreshBeforeTheTrayIsBuiltSaysNothing) {
  const auto s = services(fresh_state());
  {
    test_support::CapturedWarnings log;
    main::refresh_tray_from_state(s);
    EXPECT_EQ(log.text().find("TrayMenuHandles"), std::string::npos) << log.text();
  }
  ASSERT_TRUE(main::build_tray(s, false));
  handles.set(nullptr);
  test_support::CapturedWarnings log;
  main::refresh_tray_from_state(s);
  EXPECT_NE(log.text().find("TrayMenuHandles not registered"), std::string::npos) << log.text();
}

TEST_F(TrayTest, TheIconTitleAndTooltipFollowTheActivityTheBadgeAndTheCalendar) {
  const auto s = services(fresh_state());
  ASSERT_TRUE(main::build_tray(s, false));
  const auto base = decode_tray_png(tray_icon_png(TrayIconImage::base));

  // Stopping with an update waiting: the base image with the badge, still a template.
  capture = C::stopping;
  badge = true;
  main::refresh_tray_from_state(s);
  auto tray = shell.tray(std::string(tray_id));
  EXPECT_EQ(tray->icon.rgba, tray_update::draw_update_badge(44, 40, base->rgba));
  EXPECT_TRUE(tray->template_image);
  EXPECT_EQ(tray->title, "Saving…");
  EXPECT_EQ(tray->tooltip, "Pellum · Saving your audio…");

  // Recording on a dark theme with a meeting known: cream and red, a plain image.
  capture = C::recording;
  badge = false;
  theme.set("dark");
  label.set("Standup · 12m left");
  next_title.set("Weekly standup");
  main::refresh_tray_from_state(s);
  tray = shell.tray(std::string(tray_id));
  EXPECT_EQ(tray->icon, *decode_tray_png(tray_icon_png(TrayIconImage::light_red)));
  EXPECT_FALSE(tray->template_image);
  EXPECT_EQ(tray->title, "● Recording · Standup · 12m left");
  EXPECT_EQ(tray->tooltip, "Pellum · Recording…\nWeekly standup");

  // A remembered line that is empty adds no second line.
  next_title.set(std::string());
  main::refresh_tray_from_state(s);
  EXPECT_EQ(shell.tray(std::string(tray_id))->tooltip, "Pellum · Recording…");
}

TEST_F(TrayTest, WithoutAManagedStateTheTrayShowsIdle) {
  const auto s = services(nullptr);
  ASSERT_TRUE(main::build_tray(s, false));
  capture = C::recording;
  main::refresh_tray_from_state(s);
  const auto tray = shell.tray(std::string(tray_id));
  EXPECT_EQ(tray->icon, *decode_tray_png(tray_icon_png(TrayIconImage::base)));
  EXPECT_EQ(tray->title, "");
  EXPECT_EQ(kept(TrayEntry::coach_toggle).text, "Coach");
  label.set("Standup");
  main::refresh_tray_from_state(s);
  EXPECT_EQ(shell.tray(std::string(tray_id))->title, "Standup");
}

TEST_F(TrayTest, WithoutHandlesTheIconIsStillRefreshed) {
  const auto s = services(fresh_state());
  shell.create_tray({std::string(tray_id), {}, true, "Pellum", {}, {}, nullptr});
  capture = C::recording;
  main::refresh_tray_from_state(s);
  EXPECT_EQ(shell.tray(std::string(tray_id))->title, "● Recording");
}

TEST_F(TrayTest, CaptureIndicatorsLogChangesOnceAndTellThePalette) {
  const auto state = fresh_state();
  commands::CaptureIndicatorServices indicators{services(state), {}, {}};
  std::vector<std::string> log;
  indicators.emit_call_prompt = [&] { log.push_back("call prompt"); };
  indicators.sync_recording_pill = [&](bool active) { log.push_back(active ? "pill on" : "pill off"); };
  ASSERT_TRUE(main::build_tray(indicators.tray, false));

  capture = C::stopping;
  commands::refresh_capture_indicators(indicators);
  commands::refresh_capture_indicators(indicators);
  capture = C::idle;
  state->recording_starting->store(true);
  commands::refresh_capture_indicators(indicators);

  const auto steps = logged("tray_activity");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(steps[0]["extra"]["from"].is_null());
  EXPECT_EQ(steps[0]["extra"]["to"], "Stopping");
  EXPECT_EQ(steps[1]["extra"]["from"], "Stopping");
  EXPECT_EQ(steps[1]["extra"]["to"], "Idle");
  const auto emitted = shell.emitted();
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0].event, "palette:refresh");
  EXPECT_EQ(nlohmann::json::parse(emitted[0].payload), (nlohmann::json{{"source", "stopping"}, {"active", false}}));
  EXPECT_EQ(log, (std::vector<std::string>{"call prompt", "pill on", "call prompt", "pill on", "call prompt",
                                           "pill off"}));
}

TEST_F(TrayTest, RelabellingPutsBackTransientTextsButKeepsTheStopText) {
  const auto state = fresh_state();
  const auto s = services(state);
  ASSERT_TRUE(main::build_tray(s, false));
  capture = C::recording;
  main::refresh_tray_from_state(s);
  handles.get()->set_text(TrayEntry::record, "Stopping...");
  handles.get()->set_text(TrayEntry::quick_thought, "Starting Quick Thought…");
  state->coach_active->store(true);
  main::tray_menu_texts(s);
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "record")->text, "Start Recording");
  EXPECT_EQ(kept(TrayEntry::quick_thought).text, "Quick Thought");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "stop")->text, "Stop Recording");
  EXPECT_EQ(kept(TrayEntry::coach_toggle).text, "Coach ✓");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "quit")->text, "Quit Pellum");
}

// A language chosen while the program runs reaches every entry the menu shows, the
// console's and the popover's (which have no handle) included; names stay as they are.
TEST_F(TrayTest, ALanguageChangeRelabelsEveryEntryTheMenuShows) {
  auto s = services(fresh_state());
  s.open_popover = [] {};
  ASSERT_TRUE(main::build_tray(s, false));
  std::map<std::string, std::string> english;
  const auto built = shell.tray(std::string(tray_id));
  for (const auto& e : built->menu) english[e.id] = e.text;
  base::i18n::set_locale(base::i18n::UiLocale::PtBr);
  main::tray_menu_texts(s);
  base::i18n::set_locale(base::i18n::UiLocale::En);
  const std::set<std::string> names = {"assistant"};  // "Recall"
  const auto relabelled = shell.tray(std::string(tray_id));
  for (const auto& e : relabelled->menu) {
    if (e.id.starts_with("sep") || names.contains(e.id)) continue;
    EXPECT_NE(e.text, english[e.id]) << e.id << " stayed English";
  }
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "open")->text, "Abrir o Pellum");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "open-console")->text, "Abrir o Console");
  EXPECT_EQ(shell.tray_entry(std::string(tray_id), "quit")->text, "Sair do Pellum");
}

TEST(CaptureLifecycle, TheFirstObservationAndEachChangeRefresh) {
  main::CaptureLifecycleWatch watch;
  C now = C::idle;
  int refreshes = 0;
  const auto read = [&] { return now; };
  const auto refresh = [&] { ++refreshes; };
  watch.pass(read, refresh);
  watch.pass(read, refresh);
  now = C::recording;
  watch.pass(read, refresh);
  now = C::processing;
  watch.pass(read, refresh);
  EXPECT_EQ(refreshes, 3);
  const auto steps = logged("capture_lifecycle");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[0]["extra"]["from"].is_null());
  EXPECT_EQ(steps[0]["extra"]["to"], "idle");
  EXPECT_EQ(steps[2]["extra"]["from"], "recording");
  EXPECT_EQ(steps[2]["extra"]["to"], "processing");
  EXPECT_EQ(steps[2]["extra"]["source"], "watcher");

  // A recording that began between the tray's build and the first pass shows at once.
  main::CaptureLifecycleWatch late;
  now = C::recording;
  refreshes = 0;
  late.pass(read, refresh);
  EXPECT_EQ(refreshes, 1);

  // A sensitive meeting that starts or ends refreshes too, with no capture logged.
  main::CaptureLifecycleWatch watching;
  bool sensitive = false;
  const auto meeting = [&] { return sensitive; };
  now = C::idle;
  refreshes = 0;
  watching.pass(read, refresh, meeting);
  const auto captures = logged("capture_lifecycle").size();
  sensitive = true;
  watching.pass(read, refresh, meeting);
  watching.pass(read, refresh, meeting);
  sensitive = false;
  watching.pass(read, refresh, meeting);
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(logged("capture_lifecycle").size(), captures);
}

}  // namespace
}  // namespace orvane::desktop_tray

// `pellum-app-dev` under Xvfb and a session bus of its own: its tray is a StatusNotifier
// item whose menu, read over dbusmenu (`GetLayout`), follows a recording that another
// process starts and ends; a bus without a tray host is said once, and the item's
// private icon folder goes with the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::tray_program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::wait_for;
using testing::Bus;
using testing::entry_labelled;

constexpr const char* dev_app = PELLUM_APP_DEV_BINARY;
// Whether `display` shows a window of the popover's size (340 x 600 at scale 1).
bool shows_popover(orvane::test_support::XcbClient& x) {
  xcb_connection_t* c = x.connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.screen()->root), nullptr);
  if (tree == nullptr) return false;
  bool found = false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
    found = geometry != nullptr && geometry->width == 340 && geometry->height == 600;
    std::free(geometry);
  }
  std::free(tree);
  return found;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TrayProgram, TheIndicatorsMenuFollowsARecordingOfAnotherProcess) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession session;
  AppHome home;
  const fs::path runtime = home.runtime_dir();
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  // The twelve entries and the popover's (the calendar section may join them once its
  // first refresh ran), the recording ones as nothing records.
  const auto idle = bus.menu_of(*owner);
  ASSERT_GE(idle.size(), 13u);
  EXPECT_EQ(idle.front().label, "Open Pellum");
  ASSERT_TRUE(entry_labelled(idle, "Open Popover").has_value());
  EXPECT_EQ(idle.back().label, "Quit Pellum");
  EXPECT_FALSE(entry_labelled(idle, "Stop Recording")->enabled);
  EXPECT_TRUE(entry_labelled(idle, "Start Recording")->enabled);
  // This build has no update address: there is nothing for the check to ask.
  ASSERT_TRUE(entry_labelled(idle, "Check for Updates").has_value());
  EXPECT_FALSE(entry_labelled(idle, "Check for Updates")->enabled);
  EXPECT_EQ(bus.label_of(*owner), "");
  // The icons sit in one private folder under the runtime directory.
  // The sound library keeps its own "pulse" folder there once the capture rows asked it.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().filename() != "pulse") folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(mode_of(folders[0]), 0700u);

  {
    // Another process records: it holds recording.pid, as the recorder does.
    orvane::test_support::LockHolder recorder(home.data() / "recording.pid");
    EXPECT_TRUE(wait_for([&] {
      const auto stop = entry_labelled(bus.menu_of(*owner), "Stop Recording");
      return stop && stop->enabled;
    })) << "the stop entry did not follow the recording";
    EXPECT_FALSE(entry_labelled(bus.menu_of(*owner), "Start Recording")->enabled);
    EXPECT_EQ(bus.label_of(*owner), "● Recording");
  }  // the recorder ends without removing its file

  EXPECT_TRUE(wait_for([&] {
    const auto stop = entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && !stop->enabled;
  })) << "the stop entry did not follow the recording's end";
  EXPECT_TRUE(entry_labelled(bus.menu_of(*owner), "Start Recording")->enabled);
  EXPECT_EQ(bus.label_of(*owner), "");

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
  // A bare bus has no StatusNotifier host: said once, and the program went on.
  const std::string said = "[tray] no StatusNotifier host on this desktop";
  const auto first = outcome.err.find(said);
  EXPECT_NE(first, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(said, first + 1), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(folders[0]));
}

// The tray's entries act in the running program: "Open Popover" opens the popover, and
// "Quit Pellum" ends the program through its quit path.
TEST(TrayProgram, ItsEntriesOpenThePopoverAndQuit) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession session;
  AppHome home;
  const fs::path runtime = home.runtime_dir();
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  orvane::test_support::XcbClient client(x.display());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto popover = entry_labelled(bus.menu_of(*owner), "Open Popover");
  ASSERT_TRUE(popover.has_value());
  EXPECT_FALSE(shows_popover(client));
  bus.click(*owner, popover->id);
  EXPECT_TRUE(wait_for([&] { return shows_popover(client); })) << "the popover did not open";

  const auto quit = entry_labelled(bus.menu_of(*owner), "Quit Pellum");
  ASSERT_TRUE(quit.has_value());
  bus.click(*owner, quit->id);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

// The tray's Sensitive Meeting, clicked over dbusmenu in the release program under
// openbox, starts one: the entry then stops it, and every entry that starts a recording
// is off until it does, Start Recording and a listed meeting's own Start Recording alike.
// One started from the command line reaches the tray as well.
TEST(TrayProgram, ASensitiveMeetingHasItsEntryAndKeepsStartRecordingOff) {
  orvane::test_support::Xvfb x;
  orvane::test_support::WindowManager wm(x.display());
  orvane::test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  const auto now = base::timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-board"},
                             {"title", "Board review"},
                             {"start", base::timefmt::rfc3339_local(now + 20min)},
                             {"end", base::timefmt::rfc3339_local(now + 50min)}};
  const fs::path program = home.program_with_calendar_event(PELLUM_APP_BINARY, event);
  ASSERT_FALSE(program.empty());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";
  auto app = home.start(program.c_str(), {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  // What the tray shows of the two: each entry's label and whether it can be picked.
  const auto shown = [&](const std::string& label) {
    const auto entry = entry_labelled(bus.menu_of(*owner), label);
    return entry ? std::optional<bool>(entry->enabled) : std::nullopt;
  };
  // The meeting's own Start Recording: on (true), off, or none shown.
  const auto meeting_start = [&]() -> std::optional<bool> {
    const auto entries = bus.entries_of(*owner);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].depth != 1 || !entries[i].label.starts_with("Board review")) continue;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j)
        if (entries[j].label == "Start Recording") return entries[j].enabled;
    }
    return std::nullopt;
  };
  const auto during = [&] {
    return shown("Stop Sensitive Meeting") == true && shown("Start Recording") == false && meeting_start() == false;
  };
  const auto before = [&] {
    return shown("Sensitive Meeting") == true && shown("Start Recording") == true && meeting_start() == true;
  };
  const auto click = [&](const std::string& label) {
    if (const auto entry = entry_labelled(bus.menu_of(*owner), label); entry && entry->enabled)
      bus.click(*owner, entry->id);
  };
  const auto menu_words = [&] {
    std::string words;
    for (const auto& e : bus.entries_of(*owner))
      words += fmt::format("{}{} ({})\n", std::string(static_cast<std::size_t>(e.depth) * 2, ' '), e.label,
                           e.enabled ? "on" : "off");
    return words;
  };
  ASSERT_TRUE(wait_for(before)) << "no Sensitive Meeting entry beside Start Recording and the meeting's own:\n"
                                << menu_words();

  // The menu is rebuilt as the state changes, and a rebuilt entry has a new id: clicked
  // again until what it does shows.
  EXPECT_TRUE(testing::act_until([&] { click("Sensitive Meeting"); }, during))
      << "the tray's Sensitive Meeting started none, or left a start on:\n" << menu_words();
  EXPECT_TRUE(fs::exists(home.data() / "sensitive-session.json"));
  EXPECT_TRUE(testing::act_until([&] { click("Stop Sensitive Meeting"); }, before))
      << "the tray's Stop Sensitive Meeting did not end it";

  // Started from the command line in the same home.
  const auto started = home.run(PELLUM_BINARY, {"pellum", "sensitive", "start", "--title", "Board review"},
                                {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}});
  ASSERT_EQ(started.code(), 0) << started.err;
  EXPECT_TRUE(wait_for(during)) << "the tray did not follow a sensitive meeting started elsewhere";
}

// The release program under openbox on a bus with no StatusNotifier host and a display
// with no older system tray: nothing stands in for the tray's icon, so no window is made
// in its place (the toolkit's fallback icon, a 16 by 16 "Pellum" window).
TEST(TrayProgram, WithNoTrayAnywhereNoWindowTakesTheIconsPlace) {
  orvane::test_support::Xvfb x;
  orvane::test_support::WindowManager wm(x.display());
  orvane::test_support::DbusSession session;
  AppHome home;
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  // Said once the indicator is made and has nowhere to fall back to.
  const std::string said = "[tray] no older system tray either";
  std::string err;
  const bool declined = testing::read_until(app.err, err, [&](const std::string& seen) {
    return seen.find(said) != std::string::npos;
  }, std::chrono::seconds(90));
  EXPECT_TRUE(declined) << err;
  // A top-level window of the program's name too small to be one of its pages, mapped
  // or not: the fallback icon's is made unmapped, for a tray to embed, and a window
  // manager may put it on the desktop all the same.
  const auto small_window = [&] {
    xcb_connection_t* c = wm.connection();
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, wm.screen()->root), nullptr);
    if (tree == nullptr) return false;
    bool found = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (testing::title_of(wm, children[i]) != "Pellum") continue;
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
      found = g != nullptr && g->width < 100 && g->height < 100;
      std::free(g);
    }
    std::free(tree);
    return found;
  };
  ASSERT_TRUE(wait_for([&] { return wm.shown_window_of(app.pid, 1040, 780).has_value(); }, std::chrono::seconds(90)))
      << "the main window never came up";
  EXPECT_FALSE(wait_for(small_window, std::chrono::seconds(3))) << "a small window titled \"Pellum\" was made";
}

}  // namespace
}  // namespace orvane::desktop_app::tray_program

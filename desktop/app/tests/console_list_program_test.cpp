// The release `pellum-app`, where `make install` lays it out, keeps the row read at the
// top of its console's scrolled list when a meeting arrives: the list is drawn again with
// the new meeting above it and its recent context drawn in a card above them all, and
// the row the reader had at the top stays where it stood. Driven as a user drives it (the
// console from the menu bar, the list scrolled with Page Down, the meeting written into
// the meetings folder) and read through WebKit's own inspector. Under Xvfb with the
// accessibility bus and a session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "page_inspector.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

constexpr const char* console_page = "index.html";
constexpr std::uint32_t page_down = 0xff56;

// A meeting note of `ago` before now, titled `title`.
void write_meeting(const fs::path& folder, const std::string& name, const std::string& title,
                   std::chrono::minutes ago) {
  const std::string date = timefmt::format_rfc3339_z(timefmt::to_utc(timefmt::Clock::now() - ago)).substr(0, 19) + "Z";
  std::ofstream(folder / (name + ".md")) << "---\ntitle: " << title << "\ntype: meeting\ndate: " << date
                                         << "\nstatus: complete\n---\n\n## Summary\n\nWe met.\n";
}

// The row at the top of the console's list, its title and where it stands.
constexpr const char* top_row = R"js((() => {
  const region = document.getElementById('meeting-list-region');
  const at = region.getBoundingClientRect().top;
  for (const row of document.querySelectorAll('#meeting-list .meeting-row')) {
    const box = row.getBoundingClientRect();
    if (box.bottom > at) return { title: row.querySelector('.meeting-title').textContent, offset: Math.round(box.top - at),
                                  scrolled: region.scrollTop };
  }
  return null;
})())js";

TEST(ConsoleListProgram, AMeetingThatArrivesKeepsTheRowReadAtTheTopOfTheScrolledList) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[copilot]\nonboarding_seen = true\n";
  // Meetings of the last day and more, an hour apart (more than the console lists): the
  // library's recent context counts them.
  for (int i = 0; i < 40; ++i)
    write_meeting(home.meetings(), "meeting-" + std::to_string(i), "Meeting " + std::to_string(i),
                  std::chrono::minutes(60 * (i + 1)));
  std::string why;
  const testing::ProgramTree tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  testing::PageInspector inspector{testing::free_loopback_port()};
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"WEBKIT_INSPECTOR_HTTP_SERVER", inspector.address()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  ASSERT_TRUE(wait_for([&] { return testing::window_sized(x, 1040, 780).has_value(); }, 90s));
  const auto read = [&](const std::string& script) -> std::optional<nlohmann::json> {
    const auto page = inspector.page(console_page);
    return page ? inspector.evaluate(*page, script) : std::nullopt;
  };
  const auto holds = [&](const std::string& script) {
    const auto value = read("Boolean(" + script + ")");
    return value && value->is_boolean() && value->get<bool>();
  };
  const std::string first = "document.querySelector('#meeting-list .meeting-row .meeting-title')?.textContent";
  const std::string card = "document.querySelector('#meeting-list .ambient-card')";
  ASSERT_TRUE(act_until(
      [&] {
        (void)testing::press_accessible_named(app.pid, "Later");  // the welcome, which may come late
        (void)testing::press_accessible_id(app.pid, "app-open-console");
      },
      [&] { return holds(first + " === 'Meeting 0' && " + card); }))
      << "the console never listed the meetings under their recent context";
  // The list scrolled a page down from its first row, from the keyboard.
  ASSERT_TRUE(act_until(
      [&] {
        const auto console = testing::window_titled(x, "Pellum Console");
        if (!console || !testing::focus_in_window(app.pid, "Pellum Console", "Meeting 0")) return;
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *console, XCB_CURRENT_TIME);
        x.chord({page_down});
      },
      [&] { return holds("document.getElementById('meeting-list-region').scrollTop > 200"); }))
      << "Page Down never scrolled the list";
  // The row at the top once the list stands still: the same in two looks half a second
  // apart.
  const auto settled = [&] {
    std::optional<nlohmann::json> now;
    wait_for([&] {
      const auto before = read(top_row);
      std::this_thread::sleep_for(500ms);
      now = read(top_row);
      return now && before && !now->is_null() && *now == *before;
    });
    return now;
  };
  const auto kept = settled();
  ASSERT_TRUE(kept && !kept->is_null());
  write_meeting(home.meetings(), "just-recorded", "Just recorded", 5min);
  ASSERT_TRUE(wait_for([&] { return holds(first + " === 'Just recorded' && " + card); }))
      << "the meeting that arrived was never listed";
  const auto after = settled();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["title"], (*kept)["title"]) << "before: " << kept->dump() << "\nafter: " << after->dump();
  EXPECT_EQ((*after)["offset"], (*kept)["offset"]) << "before: " << kept->dump() << "\nafter: " << after->dump();
}

}  // namespace
}  // namespace orvane::desktop_app

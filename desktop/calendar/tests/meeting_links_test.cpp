// Meeting links handed to the running program: routed to notes of a temporary meetings
// folder, held once for the pages, and taken once.
#include "orvane/desktop_calendar/meeting_links.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/post_meeting/post_meeting.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_calendar::commands {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::write_text;

constexpr std::string_view saved_note = "---\ntitle: Launch\ntype: meeting\ndate: 2025-03-05T10:00:00Z\n---\n\nhello\n";
constexpr std::string_view absent_link = "pellum://meeting/0123456789abcdef";
// A note copied: both copies hold its id. Under names that tell no copy, a link to it,
// which went out for neither, opens neither; beside a file manager's copy, the note.
constexpr std::string_view copied_note = "---\ntitle: Budget\ntype: meeting\ndate: 2025-03-06T10:00:00Z\n---\n\nhi\n";
constexpr std::string_view named_copy_note = "---\ntitle: Plan\ntype: meeting\ndate: 2025-03-07T10:00:00Z\n---\n\nhi\n";

struct MeetingLinks : test_support::DataDirTest {
  fs::path meetings = tmp_ / "meetings";
  MeetingLinkSlot slot;
  int shown = 0;
  int told = 0;
  MeetingLinkServices services;

  MeetingLinks() {
    fs::create_directories(meetings);
    write_text(meetings / "launch.md", std::string(saved_note));
    write_text(meetings / "budget.md", std::string(copied_note));
    write_text(meetings / "budget-2.md", std::string(copied_note));
    write_text(meetings / "plan.md", std::string(named_copy_note));
    write_text(meetings / "plan (copy).md", std::string(named_copy_note));
    services.slot = &slot;
    config::Config config;
    config.output_dir = meetings;
    EXPECT_TRUE(config.save_to(tmp_ / "config.toml"));
    services.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services.show_main_window = [this] { ++shown; };
    services.emit_open = [this] { ++told; };
  }
  static std::string link_to(std::string_view note) {
    return "pellum://meeting/" + ::orvane::post_meeting::default_read_services().derive_meeting_id(note);
  }
  std::string saved_link() const { return link_to(saved_note); }
};

TEST_F(MeetingLinks, TheLastMeetingLinkOfAStartIsKeptAndThePagesAreToldOnce) {
  struct Case {
    std::vector<std::string> urls;
    std::optional<PendingMeetingLink> pending;
    int told;
  };
  const std::string saved = fs::canonical(meetings / "launch.md").string();
  const Case cases[] = {
      {{saved_link()}, PendingMeetingLink{saved}, 1},
      {{std::string(absent_link)}, PendingMeetingLink{std::nullopt}, 1},
      {{saved_link(), std::string(absent_link)}, PendingMeetingLink{std::nullopt}, 1},
      // Neither copy is opened for a link both hold: the page says why, naming both.
      {{link_to(copied_note)},
       PendingMeetingLink{std::nullopt, "This link names more than one meeting in your Library, so none was opened. It names "
                                        "\u201cbudget-2.md\u201d and \u201cbudget.md\u201d."},
       1},
      {{link_to(named_copy_note)}, PendingMeetingLink{fs::canonical(meetings / "plan.md").string()}, 1},
      {{std::string(absent_link), "https://example.com/x", saved_link()}, PendingMeetingLink{saved}, 1},
      // Not meeting links: the window still comes forward, the pages hear nothing.
      {{"https://example.com/x", "pellum://meeting/short", "zoommtg://z"}, std::nullopt, 0},
      {{}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    shown = told = 0;
    open_meeting_link(c.urls, services);
    EXPECT_EQ(shown, 1) << c.urls.size();
    EXPECT_EQ(told, c.told) << c.urls.size();
    EXPECT_EQ(take_meeting_link(slot), c.pending) << c.urls.size();
  }
}

TEST_F(MeetingLinks, ThePendingLinkIsTakenOnceAndADeliveredOneReplacesIt) {
  open_meeting_link({saved_link()}, services);
  deliver_meeting_link(PendingMeetingLink{"/elsewhere/b.md"}, services);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(told, 2);

  dd::Rows rows;
  bind_meeting_link_rows(rows, &slot);
  const dd::Grants grants =
      *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_meeting_link_take"]}})");
  const dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  EXPECT_EQ(invoke.answer("cmd_meeting_link_take", nlohmann::json::object()),
            dd::success(R"({"notice":null,"path":"/elsewhere/b.md"})"));
  EXPECT_EQ(invoke.answer("cmd_meeting_link_take", nlohmann::json::object()), dd::success("null"));
}

}  // namespace
}  // namespace orvane::desktop_calendar::commands

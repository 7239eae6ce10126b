// The records inside the post-meeting and mobile capture states, and the mobile capture
// state a Linux home gives.
#include "orvane/desktop_state/post_meeting_records.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/mobile_capture_records.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state {
namespace post_meeting_records_test {

TEST(PostMeetingRecords, MailDraftKeepsAbsentNamesAndAddressesAsNull) {
  const post_meeting::MailDraft draft{
      .to = {{"Dana", std::nullopt}, {std::nullopt, "lee@example.org"}},
      .subject = "Recap: Board",
      .body = "Hi,\n\n- Ship it",
      .mailto = "mailto:lee@example.org?subject=Recap%3A%20Board",
      .included_items = 1,
      .total_items = 3,
  };
  EXPECT_EQ(json::dump(json::write(draft)),
            R"({"to":[{"name":"Dana","email":null},{"name":null,"email":"lee@example.org"}],)"
            R"("subject":"Recap: Board","body":"Hi,\n\n- Ship it",)"
            R"("mailto":"mailto:lee@example.org?subject=Recap%3A%20Board","included_items":1,"total_items":3})");
}

TEST(PostMeetingRecords, ActionLinesPerDestination) {
  const post_meeting::ActionLine line{2, "Send the deck", "From Board (Mar 5)", "- Send the deck (Dana)"};
  const post_meeting::PostMeetingLines lines{{line}, {}, {line}};
  EXPECT_EQ(json::dump(json::write(lines)),
            R"x({"reminders":[{"index":2,"title":"Send the deck","notes":"From Board (Mar 5)",)x"
            R"x("line":"- Send the deck (Dana)"}],"vorlix":[],"copy_list":[{"index":2,"title":"Send the deck",)x"
            R"x("notes":"From Board (Mar 5)","line":"- Send the deck (Dana)"}]})x");
}

TEST(MobileCaptureRecords, StateWithAndWithoutALastRecording) {
  mobile_capture::MobileCaptureState state;
  state.folder_name = "Pellum Inbox";
  state.folder_label = "iCloud Drive › Pellum Inbox";
  EXPECT_EQ(json::dump(json::write(state)),
            R"({"state":"icloud_unavailable","folder_name":"Pellum Inbox","folder_label":"iCloud Drive › Pellum Inbox",)"
            R"("quick_note_below_secs":0,"watcher_running":false,"last":null,"shortcut_url":"",)"
            R"("shortcut_published":false})");
  state.state = mobile_capture::CaptureState::watching;
  state.last = mobile_capture::LastMobileRecording{"Walk idea", "2026-01-02T10:00:00+01:00", "Watch"};
  const std::string text = json::dump(json::write(state));
  EXPECT_NE(text.find(R"("state":"watching")"), std::string::npos);
  EXPECT_NE(text.find(R"("last":{"title":"Walk idea","at":"2026-01-02T10:00:00+01:00","origin":"Watch"})"),
            std::string::npos);
}

TEST(MobileCaptureRecords, StateNameFromTheSettingsAndTheCloudDriveFolder) {
  test_support::TempDir home;
  config::Config config;
  config.mobile_capture.enabled = true;
  // No cloud drive on this machine: unavailable, whatever the settings say.
  EXPECT_EQ(mobile_capture::capture_state(config, home.path()), mobile_capture::CaptureState::icloud_unavailable);

  std::filesystem::create_directories(capture::mobile_capture::icloud_root(home.path()));
  EXPECT_EQ(mobile_capture::capture_state(config, home.path()), mobile_capture::CaptureState::watching);
  config.mobile_capture.enabled = false;
  EXPECT_EQ(mobile_capture::capture_state(config, home.path()), mobile_capture::CaptureState::off);
  config.mobile_capture.inbox = home / "Library/Mobile Documents/com~apple~CloudDocs/Pellum Inbox";
  EXPECT_EQ(mobile_capture::capture_state(config, home.path()), mobile_capture::CaptureState::paused);
}

}  // namespace post_meeting_records_test
}  // namespace orvane::desktop_state

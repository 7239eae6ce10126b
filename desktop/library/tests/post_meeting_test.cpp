// The post-meeting panel over real notes in a temporary meetings folder: its state as
// the page reads it, and its actions, with the chat webhook's transport and the opener
// standing in for the network and the mail program.
#include "orvane/desktop_library/post_meeting.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/platform_test_support/opener_fake.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_library::post_meeting {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using ::orvane::post_meeting::SlackTransport;
using test_support::write_text;

constexpr const char* commands_granted =
    R"({"main":{"pages":["pellum.html"],"commands":["cmd_post_meeting_state","cmd_post_meeting_add_reminders",)"
    R"("cmd_post_meeting_send_summary","cmd_post_meeting_open_mail"]}})";

// Two items the transcript confirms (the user's own and Zod's), one it does not.
std::string note_text(std::string_view extra_front_matter = "") {
  return std::string("---\ntitle: \"Launch review\"\ntype: meeting\ndate: 2025-03-05T10:00:00+01:00\n") +
         std::string(extra_front_matter) +
         "attendees:\n- Zod Divuv <zod@acme.com>\n---\n\n"
         "## Summary\n\n- Launch moves to May [0:05].\n\n"
         "## Next Steps\n\n"
         "- [ ] @Zod: Send the launch deck by Friday [0:10]\n"
         "- [ ] @Zod: Leak the roadmap to the press [7:77]\n"
         "- [ ] @me: Book the venue [0:12]\n\n"
         "## Transcript\n\n"
         "[Zod 0:05] The launch moves to May.\n"
         "[Zod 0:10] I will send the launch deck by Friday.\n"
         "[Me 0:12] I will book the venue.\n";
}

constexpr std::string_view unverified_task = "Leak the roadmap";

struct PostMeeting : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  fs::path meetings = tmp_ / "meetings";
  platform::FakeOpener opener;
  PostMeetingServices services{std::make_shared<const desktop_state::Settings>(config), &opener, {}};

  PostMeeting() {
    fs::create_directories(meetings);
    settings("");
  }
  void settings(std::string_view automations) {
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n" + std::string(automations));
  }
  fs::path note(const std::string& name, const std::string& text) {
    write_text(meetings / name, text);
    return meetings / name;
  }
};

constexpr std::string_view three_webhooks =
    "[[automations.webhooks]]\nid = \"team\"\nname = \"Team\"\nurl = \"https://hooks.slack.com/services/T/B/x\"\n"
    "[[automations.webhooks]]\nid = \"off\"\nname = \"Off\"\nurl = \"https://hooks.slack.com/services/T/B/y\"\n"
    "enabled = false\n"
    "[[automations.webhooks]]\nid = \"other\"\nname = \"Other\"\nurl = \"https://example.com/hook\"\n";

TEST_F(PostMeeting, StateListsEveryItemButOnlyVerifiedLinesAndOnlyUsableWebhooks) {
  settings(three_webhooks);
  const fs::path meeting = note("launch.md", note_text());
  dd::Rows rows;
  bind_post_meeting_rows(rows, services);
  const dd::Grants grants = *dd::Grants::parse(commands_granted);
  const dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  const dd::Answer answer = invoke.answer("cmd_post_meeting_state", nlohmann::json{{"meetingPath", meeting.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto state = nlohmann::ordered_json::parse(answer.json);

  std::vector<std::string> keys;
  for (const auto& [key, _] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "email", "items", "lines", "reminders_available",
                                            "vorlix_configured", "slack", "webhooks", "webhook_blocked"}));
  EXPECT_EQ(state["title"], "Launch review");
  EXPECT_EQ(state["items"].size(), 3u);
  EXPECT_EQ(state["items"][0],
            nlohmann::ordered_json::parse(R"({"index":0,"task":"Send the launch deck by Friday",)"
                                          R"("owner":"Zod Divuv","due":null,"stamp":"0:10","verified":true})"));
  EXPECT_EQ(state["items"][1]["verified"], false);
  EXPECT_EQ(state["items"][2]["owner"], "You");
  for (const char* destination : {"reminders", "vorlix", "copy_list"}) {
    std::vector<std::size_t> indices;
    for (const auto& line : state["lines"][destination]) indices.push_back(line["index"]);
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 2})) << destination;
  }
  EXPECT_EQ(state["email"]["included_items"], 2);
  EXPECT_EQ(state["email"]["total_items"], 3);
  EXPECT_EQ(state["slack"].get<std::string>().find(unverified_task), std::string::npos);
  // Reminders are tasks of Pellum's calendar file; Vorlix has no connection.
  EXPECT_EQ(state["reminders_available"], true);
  EXPECT_EQ(state["vorlix_configured"], false);
  EXPECT_EQ(state["webhooks"], nlohmann::ordered_json::parse(R"([{"id":"team","name":"Team"}])"));
  EXPECT_EQ(state["webhook_blocked"], false);
}

TEST_F(PostMeeting, ARestrictedOrPrivateNoteIsReadButBlockedFromWebhooksUnlessAllowed) {
  struct Case {
    std::string_view front_matter;
    std::string_view automations;
    bool blocked;
  };
  const Case cases[] = {
      {"sensitivity: restricted\n", "", true},
      {"visibility: private\n", "", true},
      {"sensitivity: restricted\n", "[automations]\nsend_restricted = true\n", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    settings(c.automations);
    const auto state = post_meeting_state(services, note("m.md", note_text(c.front_matter)));
    ASSERT_TRUE(state) << state.error().detail;
    EXPECT_EQ(state->items.size(), 3u) << c.front_matter;
    EXPECT_EQ(state->webhook_blocked, c.blocked) << c.front_matter << c.automations;
  }
}

TEST_F(PostMeeting, ANoteThatCannotBeReadFailsEveryCommandAsUnreadable) {
  const fs::path outside = tmp_ / "elsewhere.md";
  write_text(outside, note_text());
  settings(three_webhooks);
  const fs::path paths[] = {meetings / "missing.md", outside, note("bare.md", "no front matter\n"),
                            note("broken.md", "---\ntitle: [unclosed\n---\nbody\n")};
  const std::size_t verified[] = {0};
  for (const auto& path : paths) {
    std::vector<UserError> errors;
    errors.push_back(post_meeting_state(services, path).error());
    errors.push_back(add_to_reminders(services, path, verified).error());
    errors.push_back(send_summary(services, path, "team").error());
    errors.push_back(open_mail(services, path).error());
    for (const auto& error : errors) {
      EXPECT_EQ(error.code, "post_meeting.unreadable") << path;
      EXPECT_FALSE(error.detail.empty()) << path;
    }
  }
  EXPECT_TRUE(opener.opened().empty());
}

TEST_F(PostMeeting, RemindersNeedAVerifiedItemAndBecomeTasksOfTheCalendarFile) {
  const fs::path calendars = tmp_ / "calendars";
  services.reminders_folder = [calendars] { return calendars; };
  const fs::path meeting = note("launch.md", note_text());
  const fs::path empty = note("empty.md", "---\ntitle: Quiet\ntype: meeting\ndate: 2025-03-05T10:00:00Z\n---\n\nhi\n");
  struct Case {
    fs::path note;
    std::vector<std::size_t> indices;
    std::string code;
  };
  const Case cases[] = {
      {empty, {0, 1}, "post_meeting.nothing_to_send"},
      {meeting, {}, "post_meeting.nothing_to_send"},
      {meeting, {1}, "post_meeting.nothing_to_send"},  // unverified only
      {meeting, {3, 99}, "post_meeting.nothing_to_send"},
  };
  for (const auto& c : cases) {
    const auto added = add_to_reminders(services, c.note, c.indices);
    ASSERT_FALSE(added) << c.note;
    EXPECT_EQ(added.error().code, c.code) << c.note << " " << c.indices.size();
  }
  EXPECT_FALSE(fs::exists(calendars)) << "nothing to send makes no file";

  // The two verified items, once each, in the note's order; the unverified one never.
  const auto added = add_to_reminders(services, meeting, std::vector<std::size_t>{2, 0, 0, 1});
  ASSERT_TRUE(added) << added.error().detail;
  EXPECT_EQ((*added)["count"], 2);
  std::ifstream in(calendars / "pellum-reminders.ics", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  const std::size_t deck = file.find("SUMMARY:Send the launch deck");
  const std::size_t venue = file.find("SUMMARY:Book the venue");
  ASSERT_NE(deck, std::string::npos) << file;
  ASSERT_NE(venue, std::string::npos) << file;
  EXPECT_LT(deck, venue);
  EXPECT_EQ(file.find(unverified_task), std::string::npos) << file;
  EXPECT_NE(file.find("URL:pellum://meeting/"), std::string::npos) << file;

  // A calendar file that cannot be written is the command's own failure, said.
  services.reminders_folder = [this] { return tmp_ / "config.toml" / "calendars"; };
  const auto refused = add_to_reminders(services, meeting, std::vector<std::size_t>{0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "post_meeting.reminders_failed");
  EXPECT_NE(refused.error().detail.find("calendars folder"), std::string::npos) << refused.error().detail;
}

// The link a reminder carries names its meeting alone: one whose id another note held
// too (another note of that day, or a copy writing the id the meeting writes) is given
// its own first, as is the other.
TEST_F(PostMeeting, AReminderLinksToItsOwnMeetingWhereAnotherNoteHeldItsId) {
  const fs::path calendars = tmp_ / "calendars";
  services.reminders_folder = [calendars] { return calendars; };
  const std::string keyed = note_text("meeting_id: \"0123456789abcdef\"\n");
  const std::pair<std::string, std::string> cases[] = {
      {note_text(), note_text() + "[Me 0:20] And the retro.\n"},
      {keyed, keyed},
  };
  for (const auto& [text, other_text] : cases) {
    SCOPED_TRACE(other_text);
    fs::remove_all(meetings);
    fs::remove_all(calendars);
    fs::create_directories(meetings / "copies");
    const fs::path meeting = note("launch.md", text);
    const fs::path other = note("copies/launch.md", other_text);
    const std::string shared = note::markdown::meeting_id(test_support::read_text(meeting));
    ASSERT_EQ(shared, note::markdown::meeting_id(test_support::read_text(other)));
    const auto added = add_to_reminders(services, meeting, std::vector<std::size_t>{0});
    ASSERT_TRUE(added) << added.error().detail;
    const std::string own = note::markdown::meeting_id(test_support::read_text(meeting));
    EXPECT_NE(own, shared);
    EXPECT_NE(own, note::markdown::meeting_id(test_support::read_text(other)));
    EXPECT_NE(note::markdown::meeting_id(test_support::read_text(other)), shared);
    std::ifstream in(calendars / "pellum-reminders.ics", std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(file.find("URL:pellum://meeting/" + own), std::string::npos) << file;
  }
}

// The chat webhook's POST as this thread makes it: where it went and what it carried.
struct Posted {
  std::vector<std::string> bodies;
  std::expected<http::Response, http::HttpError> reply = http::Response{200, {}, "ok", std::nullopt, false};

  SlackTransport transport() {
    return [this](std::string_view, const http::HeaderTable&, std::string_view body,
                  const http::Limits&) -> std::expected<http::Response, http::HttpError> {
      bodies.emplace_back(body);
      return reply;
    };
  }
};

TEST_F(PostMeeting, TheSummaryGoesOnlyToAnEligibleWebhookAndNeverForARestrictedNote) {
  settings(three_webhooks);
  const fs::path meeting = note("launch.md", note_text());
  const fs::path restricted = note("secret.md", note_text("sensitivity: restricted\n"));
  Posted posted;
  const base::util::ScopedSwap<SlackTransport> swap(::orvane::post_meeting::slack_transport(), posted.transport());

  struct Refused {
    fs::path note;
    std::string id;
    std::string code;
    std::string detail;
  };
  const Refused refused[] = {
      {meeting, "off", "post_meeting.webhook_missing", "off"},
      {meeting, "other", "post_meeting.webhook_missing", "other"},
      {meeting, "Team", "post_meeting.webhook_missing", "Team"},
      {restricted, "team", "post_meeting.webhook_restricted", ""},
  };
  for (const auto& r : refused) {
    const auto sent = send_summary(services, r.note, r.id);
    ASSERT_FALSE(sent) << r.id;
    EXPECT_EQ(sent.error().code, r.code) << r.id;
    EXPECT_EQ(sent.error().detail, r.detail) << r.id;
  }
  EXPECT_TRUE(posted.bodies.empty()) << "nothing reached the network";

  ASSERT_TRUE(send_summary(services, meeting, "team"));
  ASSERT_EQ(posted.bodies.size(), 1u);
  EXPECT_NE(posted.bodies[0].find("Send the launch deck"), std::string::npos) << posted.bodies[0];
  EXPECT_EQ(posted.bodies[0].find(unverified_task), std::string::npos) << posted.bodies[0];

  posted.reply = http::Response{404, {}, "no_service", std::nullopt, false};
  const auto refused_by_hook = send_summary(services, meeting, "team");
  ASSERT_FALSE(refused_by_hook);
  EXPECT_EQ(refused_by_hook.error().code, "post_meeting.webhook_refused");
  EXPECT_EQ(refused_by_hook.error().detail, "status 404");
  EXPECT_NE(refused_by_hook.error().message.find("Couldn’t send to Team"), std::string::npos);

  posted.reply = std::unexpected(http::HttpError::Transfer{http::FailureKind::Offline, "could not connect", ""});
  const auto unreachable = send_summary(services, meeting, "team");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "post_meeting.webhook_unreachable");
}

TEST_F(PostMeeting, TheMailDraftOpensWithOnlyVerifiedItems) {
  const fs::path meeting = note("launch.md", note_text());
  ASSERT_TRUE(open_mail(services, meeting));
  const auto opened = opener.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("mailto:zod@acme.com?subject=")) << opened[0];
  EXPECT_NE(opened[0].find("launch%20deck"), std::string::npos) << opened[0];
  EXPECT_EQ(opened[0].find("roadmap"), std::string::npos) << opened[0];

  opener.fail = true;
  const auto failed = open_mail(services, meeting);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "post_meeting.mail_failed");
  EXPECT_EQ(failed.error().detail, "the opener could not be started");
}

TEST(OpenMailto, OnlyALowerCaseMailtoLinkIsHandedOver) {
  platform::FakeOpener opener;
  for (std::string_view url : {"MAILTO:a@b.org", "mailto", "", "https://example.com", "Mailto:a@b.org"})
    EXPECT_EQ(open_mailto(&opener, url).error().text(), "not a mailto link") << url;
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_TRUE(open_mailto(&opener, "mailto:a@b.org?subject=Hi"));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"mailto:a@b.org?subject=Hi"});
}

}  // namespace
}  // namespace orvane::desktop_library::post_meeting

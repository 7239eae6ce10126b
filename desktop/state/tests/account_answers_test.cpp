// Golden texts of the account, cloud and automation answers, and the declined-event
// test as a table.
#include "orvane/desktop_state/account_answers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_state {
namespace {

using cloud_sync::cloud_status::MeetingCloudState;

TEST(AccountAnswers, GoldenTexts) {
  EXPECT_EQ(account_answers::meeting_cloud_states_text(
                {{"b.md", {MeetingCloudState::Synced, "https://w.test/m/1"}},
                 {"a.md", {MeetingCloudState::LocalOnly, std::nullopt}},
                 {"B.md", {MeetingCloudState::Private, std::nullopt}}}),
            R"({"B.md":{"state":"private","web_url":null},"a.md":{"state":"local_only","web_url":null},)"
            R"("b.md":{"state":"synced","web_url":"https://w.test/m/1"}})");
  EXPECT_EQ(account_answers::meeting_cloud_states_text({}), "{}");

  const config::GoogleCalendarAccount account{"g-1", "a@example.com"};
  EXPECT_EQ(account_answers::google_account_text(account), R"({"id":"g-1","email":"a@example.com"})");
  EXPECT_EQ(nlohmann::json({{"accounts", {account_answers::google_account_value(account)}}}).dump(),
            R"({"accounts":[{"email":"a@example.com","id":"g-1"}]})");

  EXPECT_EQ(account_answers::account_deletion_text({true, cloud::cloud_sync::StripeCleanup::Pending}),
            R"({"account_deleted":true,"stripe":"pending"})");

  config::AutomationsConfig automations;
  automations.match_any = {"standup"};
  account_answers::WebhookTestResult result;
  result.meeting_title = "Weekly";
  result.state = account_answers::AutomationConditions::of(automations);
  result.error = "connection refused";
  EXPECT_EQ(json::dump(json::write(result)),
            R"({"ok":false,"status":null,"error":"connection refused","meeting_title":"Weekly","skip_reason":null,)"
            R"("state":{"only_meetings":true,"min_duration_secs":120,"calendar_only":false,"match_any":["standup"],)"
            R"("send_restricted":false}})");
  result = {true, 204, std::nullopt, "Weekly", "too short", {}};
  EXPECT_EQ(json::dump(json::write(result)),
            R"({"ok":true,"status":204,"error":null,"meeting_title":"Weekly","skip_reason":"too short",)"
            R"("state":{"only_meetings":true,"min_duration_secs":120,"calendar_only":false,"match_any":[],)"
            R"("send_restricted":false}})");
}

TEST(DeclinedEvent, OnlyTheUsersOwnExactDecline) {
  struct Case {
    const char* attendee;
    bool declined;
  };
  const Case cases[] = {
      {R"({"self":true,"responseStatus":"declined"})", true},
      {R"({"self":true,"responseStatus":"Declined"})", false},
      {R"({"self":"true","responseStatus":"declined"})", false},
      {R"({"self":false,"responseStatus":"declined"})", false},
      {R"({"responseStatus":"declined"})", false},
      {R"({"self":true})", false},
      {R"({"self":true,"responseStatus":"accepted"})", false},
      {R"("declined")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(google_calendar::declined_by_user(nlohmann::json::parse(c.attendee)), c.declined) << c.attendee;
    const auto event = nlohmann::json::parse(std::string(R"({"status":"confirmed","attendees":[{"self":false},)") +
                                             c.attendee + "]}");
    EXPECT_EQ(google_calendar::dropped_event(event), c.declined) << c.attendee;
  }
  EXPECT_TRUE(google_calendar::dropped_event(nlohmann::json::parse(R"({"status":"cancelled"})")));
  EXPECT_FALSE(google_calendar::dropped_event(nlohmann::json::parse(R"({"status":"Cancelled","attendees":"x"})")));
}

}  // namespace
}  // namespace orvane::desktop_state

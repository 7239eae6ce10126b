// The post-meeting panel of one note: its state (the mail draft, the action items, the
// lines for each destination, the chat message and the webhooks it may go to) and its
// three actions (reminders, the chat webhook, the mail draft). Every command reads the
// note and the settings afresh and keeps nothing between calls. Only items the note's
// transcript confirms ever reach a line, a draft or a reminder, and a restricted or
// private note is never posted to a webhook unless the settings allow it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/post_meeting_records.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/post_meeting/follow_ups.hpp"
#include "orvane/post_meeting/reminders.hpp"

namespace orvane::platform {
class Opener;
}
namespace orvane::desktop_dispatch {
class TaskRuntime;
}

namespace orvane::desktop_library::post_meeting {

using MeetingActions = ::orvane::post_meeting::MeetingActions;

// One action item as the panel lists it; `owner` is "You" for the user's own item.
struct PostMeetingItem {
  std::size_t index = 0;
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::optional<std::string> stamp;
  bool verified = false;

  static const json::Record<PostMeetingItem>& json_record();
  bool operator==(const PostMeetingItem&) const = default;
};

struct WebhookChoice {
  std::string id;
  std::string name;

  static const json::Record<WebhookChoice>& json_record();
  bool operator==(const WebhookChoice&) const = default;
};

struct PostMeetingState {
  std::string title;
  desktop_state::post_meeting::MailDraft email;
  std::vector<PostMeetingItem> items;
  desktop_state::post_meeting::PostMeetingLines lines;
  bool reminders_available = desktop_state::post_meeting::reminders_available;
  bool vorlix_configured = false;
  std::string slack;
  std::vector<WebhookChoice> webhooks;
  bool webhook_blocked = false;

  static const json::Record<PostMeetingState>& json_record();
};

// The note read through the policy-checked reader with the override granted (the user
// opened this meeting), then parsed; either failure is "post_meeting.unreadable" with
// the reason as detail, logged under `step`.
std::expected<MeetingActions, UserError> read_meeting_actions(const std::filesystem::path& note,
                                                              const config::Config& config, const std::string& step);

// The enabled webhooks whose address is a Slack incoming webhook, in the settings' order.
std::vector<config::WebhookConfig> eligible_webhooks(const config::Config& config);

PostMeetingState build_state(const MeetingActions& actions, const config::Config& config);

// Why reminders were not made: "post_meeting.reminders_denied" or
// "post_meeting.reminders_failed", and the reason.
struct ReminderFailure {
  std::string code;
  std::string detail;
};

// The reminders as tasks of Pellum's calendar file in `folder`, the calendars folder the
// calendar reader reads; a failure is "post_meeting.reminders_failed" with the reason.
std::expected<void, ReminderFailure> add_reminders(const std::filesystem::path& folder,
                                                   std::span<const ::orvane::post_meeting::Reminder> reminders);

// Hands a "mailto:" address (the prefix exact, in lower case) to the desktop's mail
// program; "not a mailto link", or the opener's own error. Started, not sent: the user
// sends it.
std::expected<void, commands::LibraryError> open_mailto(platform::Opener* opener, std::string_view url);

inline constexpr std::size_t max_reminders = 50;

struct PostMeetingServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  platform::Opener* opener = nullptr;
  // The runtime the commands' blocking work runs on; unset or null, on the caller.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The calendars folder the reminders' calendar file lives in; unset, no reminder is
  // made and the command says so.
  std::function<std::filesystem::path()> reminders_folder;
};

// The four commands; each failure is one `UserError`, logged once under the command's
// step ("post_meeting.state", ".add_reminders", ".send_summary", ".open_mail").
std::expected<PostMeetingState, UserError> post_meeting_state(const PostMeetingServices& s,
                                                              const std::filesystem::path& note);
// {count}: the verified items among `indices`, at most 50, in the note's order.
std::expected<json::Json, UserError> add_to_reminders(const PostMeetingServices& s, const std::filesystem::path& note,
                                                      std::span<const std::size_t> indices);
std::expected<void, UserError> send_summary(const PostMeetingServices& s, const std::filesystem::path& note,
                                            std::string_view webhook_id);
std::expected<void, UserError> open_mail(const PostMeetingServices& s, const std::filesystem::path& note);

// cmd_post_meeting_state {meetingPath}, cmd_post_meeting_add_reminders {meetingPath,
// indices}, cmd_post_meeting_send_summary {meetingPath, webhookId},
// cmd_post_meeting_open_mail {meetingPath}: their work on the blocking pool.
void bind_post_meeting_rows(desktop_dispatch::Rows& rows, const PostMeetingServices& services);

}  // namespace orvane::desktop_library::post_meeting

// The post-meeting panel's reading, state and delivery steps.
#include "orvane/desktop_library/post_meeting.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "orvane/config/config.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::desktop_library::post_meeting {

namespace {

UserError unreadable(std::string_view detail, const std::string& step) {
  UserError error = UserError::make("post_meeting.unreadable", std::nullopt, detail);
  error.log(step);
  return error;
}

PostMeetingItem item_of(std::size_t index, const ::orvane::post_meeting::MeetingActionItem& item) {
  PostMeetingItem out;
  out.index = index;
  out.task = item.task;
  out.owner = item.owner_is_me ? std::optional<std::string>("You") : item.owner;
  out.due = item.due;
  out.stamp = item.source;
  out.verified = item.anchored;
  return out;
}

}  // namespace

const json::Record<PostMeetingItem>& PostMeetingItem::json_record() {
  using I = PostMeetingItem;
  static const json::Record<I> r{"PostMeetingItem",
                                 {
                                     json::required("index", &I::index),
                                     json::required("task", &I::task),
                                     json::optional("owner", &I::owner),
                                     json::optional("due", &I::due),
                                     json::optional("stamp", &I::stamp),
                                     json::required("verified", &I::verified),
                                 }};
  return r;
}

const json::Record<WebhookChoice>& WebhookChoice::json_record() {
  static const json::Record<WebhookChoice> r{"WebhookChoice",
                                             {
                                                 json::required("id", &WebhookChoice::id),
                                                 json::required("name", &WebhookChoice::name),
                                             }};
  return r;
}

const json::Record<PostMeetingState>& PostMeetingState::json_record() {
  using S = PostMeetingState;
  static const json::Record<S> r{"PostMeetingState",
                                 {
                                     json::required("title", &S::title),
                                     json::required("email", &S::email),
                                     json::required("items", &S::items),
                                     json::required("lines", &S::lines),
                                     json::required("reminders_available", &S::reminders_available),
                                     json::required("vorlix_configured", &S::vorlix_configured),
                                     json::required("slack", &S::slack),
                                     json::required("webhooks", &S::webhooks),
                                     json::required("webhook_blocked", &S::webhook_blocked),
                                 }};
  return r;
}

std::expected<MeetingActions, UserError> read_meeting_actions(const std::filesystem::path& note,
                                                              const config::Config& config, const std::string& step) {
  // The links the panel hands out name this meeting alone: an id another note held too
  // is first made its own.
  if (auto claimed = note::markdown::claim_meeting_id(config.output_dir, note); !claimed)
    spdlog::warn("post-meeting: {} keeps the id it holds, as it could not be given one of its own: {}", note.string(),
                 claimed.error().text());
  auto snapshot = search::read_authorized_meeting(note, config, /*allow_restricted=*/true);
  if (!snapshot) return std::unexpected(unreadable(snapshot.error().text(), step));
  auto actions = MeetingActions::parse(snapshot->content, config, ::orvane::post_meeting::default_read_services());
  if (!actions) return std::unexpected(unreadable(actions.error().text(), step));
  return std::move(*actions);
}

std::vector<config::WebhookConfig> eligible_webhooks(const config::Config& config) {
  std::vector<config::WebhookConfig> out;
  for (const auto& hook : config.automations.webhooks)
    if (hook.enabled && ::orvane::post_meeting::is_slack_webhook(hook.url)) out.push_back(hook);
  return out;
}

PostMeetingState build_state(const MeetingActions& actions, const config::Config& config) {
  PostMeetingState state;
  state.title = actions.title;
  state.email = actions.email_draft();
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < actions.action_items.size(); ++i) {
    state.items.push_back(item_of(i, actions.action_items[i]));
    all.push_back(i);
  }
  state.lines.reminders = actions.export_lines(0, all);
  state.lines.vorlix = actions.export_lines(1, all);
  state.lines.copy_list = actions.export_lines(2, all);
  state.slack = actions.slack_message();
  for (const auto& hook : eligible_webhooks(config)) state.webhooks.push_back({hook.id, hook.name});
  state.webhook_blocked = actions.restricted && !config.automations.send_restricted;
  return state;
}

std::expected<void, ReminderFailure> add_reminders(const std::filesystem::path& folder,
                                                   std::span<const ::orvane::post_meeting::Reminder> reminders) {
  if (auto added = ::orvane::post_meeting::add_reminder_tasks(folder, reminders); !added)
    return std::unexpected(ReminderFailure{"post_meeting.reminders_failed", added.error().text});
  return {};
}

std::expected<void, commands::LibraryError> open_mailto(platform::Opener* opener, std::string_view url) {
  // The prefix test is exact: the opener takes other schemes too, and only a mail
  // draft may leave from here.
  using commands::LibraryError;
  if (url.size() < 7 || !url.starts_with("mailto:")) return std::unexpected(LibraryError::NotMailto{});
  if (opener == nullptr) return std::unexpected(LibraryError::NoMailOpener{});
  if (auto opened = opener->open(std::string(url)); !opened)
    return std::unexpected(LibraryError::MailNotOpened{std::move(opened.error())});
  return {};
}

}  // namespace orvane::desktop_library::post_meeting

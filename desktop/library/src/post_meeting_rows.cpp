// The post-meeting commands: each reads the settings and the note afresh, on the
// blocking pool, and fails with one logged `UserError`.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <type_traits>
#include <variant>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/post_meeting.hpp"

namespace orvane::desktop_library::post_meeting {

namespace dd = desktop_dispatch;

namespace {

UserError logged(std::string_view code, std::optional<std::string_view> provider, std::string_view detail,
                 const std::string& step) {
  UserError error = UserError::make(code, provider, detail);
  error.log(step);
  return error;
}

config::Config load_config(const PostMeetingServices& s) {
  return s.settings ? s.settings->load() : desktop_state::Settings::program()->load();
}

// The work on the blocking pool; a job that cannot be joined is the command's own
// "post_meeting.unreadable" with what it threw.
template <class F>
auto on_pool(const PostMeetingServices& s, const std::string& step, F work) -> std::invoke_result_t<F&> {
  dd::TaskRuntime* pool = s.runtime ? s.runtime() : nullptr;
  try {
    if (pool == nullptr) return work();
    return pool->blocking(std::move(work)).get();
  } catch (const std::exception& e) {
    return std::unexpected(logged("post_meeting.unreadable", std::nullopt, e.what(), step));
  } catch (...) {
    return std::unexpected(logged("post_meeting.unreadable", std::nullopt, "interrupted", step));
  }
}

const std::string state_step = "post_meeting.state";
const std::string reminders_step = "post_meeting.add_reminders";
const std::string send_step = "post_meeting.send_summary";
const std::string mail_step = "post_meeting.open_mail";

}  // namespace

std::expected<PostMeetingState, UserError> post_meeting_state(const PostMeetingServices& s,
                                                              const std::filesystem::path& note) {
  const config::Config config = load_config(s);
  auto actions = read_meeting_actions(note, config, state_step);
  if (!actions) return std::unexpected(std::move(actions.error()));
  return build_state(*actions, config);
}

std::expected<json::Json, UserError> add_to_reminders(const PostMeetingServices& s, const std::filesystem::path& note,
                                                      std::span<const std::size_t> indices) {
  const config::Config config = load_config(s);
  auto actions = read_meeting_actions(note, config, reminders_step);
  if (!actions) return std::unexpected(std::move(actions.error()));
  // The lines follow the note's order whatever order the page sent, and a repeated
  // index adds nothing; unverified items never make a line.
  const std::set<std::size_t> wanted(indices.begin(), indices.end());
  const std::vector<std::size_t> selected(wanted.begin(), wanted.end());
  auto lines = actions->export_lines(0, selected);
  if (lines.empty()) return std::unexpected(logged("post_meeting.nothing_to_send", std::nullopt, "", reminders_step));
  if (lines.size() > max_reminders) lines.resize(max_reminders);
  if (!s.reminders_folder)
    return std::unexpected(
        logged("post_meeting.reminders_failed", std::nullopt, "the calendars folder is not set", reminders_step));
  std::vector<::orvane::post_meeting::Reminder> reminders;
  for (const auto& line : lines)
    reminders.push_back({line.title, line.notes, actions->action_items[line.index].due,
                         actions->meeting_id.empty() ? std::nullopt
                                                     : std::optional("pellum://meeting/" + actions->meeting_id)});
  if (auto made = add_reminders(s.reminders_folder(), reminders); !made)
    return std::unexpected(logged(made.error().code, std::nullopt, made.error().detail, reminders_step));
  return json::Json{{"count", reminders.size()}};
}

std::expected<void, UserError> send_summary(const PostMeetingServices& s, const std::filesystem::path& note,
                                            std::string_view webhook_id) {
  const config::Config config = load_config(s);
  const auto hooks = eligible_webhooks(config);
  const auto hook = std::find_if(hooks.begin(), hooks.end(), [&](const auto& h) { return h.id == webhook_id; });
  if (hook == hooks.end())
    return std::unexpected(logged("post_meeting.webhook_missing", std::nullopt, webhook_id, send_step));
  auto actions = read_meeting_actions(note, config, send_step);
  if (!actions) return std::unexpected(std::move(actions.error()));
  // Checked before anything goes on the network.
  if (actions->restricted && !config.automations.send_restricted)
    return std::unexpected(logged("post_meeting.webhook_restricted", std::nullopt, "", send_step));
  const auto outcome = ::orvane::post_meeting::post_slack(hook->url, actions->slack_message(), {});
  namespace pm = ::orvane::post_meeting;
  if (std::holds_alternative<pm::Delivered>(outcome)) return {};
  if (const auto* invalid = std::get_if<pm::InvalidUrl>(&outcome))
    return std::unexpected(logged("post_meeting.webhook_missing", hook->name, invalid->message, send_step));
  if (const auto* rejected = std::get_if<pm::Rejected>(&outcome))
    return std::unexpected(
        logged("post_meeting.webhook_refused", hook->name, fmt::format("status {}", rejected->status), send_step));
  return std::unexpected(
      logged("post_meeting.webhook_unreachable", hook->name, std::get<pm::Failed>(outcome).message, send_step));
}

std::expected<void, UserError> open_mail(const PostMeetingServices& s, const std::filesystem::path& note) {
  const config::Config config = load_config(s);
  auto actions = read_meeting_actions(note, config, mail_step);
  if (!actions) return std::unexpected(std::move(actions.error()));
  if (auto opened = open_mailto(s.opener, actions->email_draft().mailto); !opened)
    return std::unexpected(logged("post_meeting.mail_failed", std::nullopt, opened.error().text(), mail_step));
  return {};
}

void bind_post_meeting_rows(dd::Rows& rows, const PostMeetingServices& services) {
  rows.bind("cmd_post_meeting_state",
            dd::command(dd::key<std::filesystem::path>("meetingPath"), [services](std::filesystem::path note) {
              return on_pool(services, state_step, [services, note] { return post_meeting_state(services, note); });
            }));
  rows.bind("cmd_post_meeting_add_reminders",
            dd::command(dd::key<std::filesystem::path>("meetingPath"), dd::key<std::vector<std::size_t>>("indices"),
                        [services](std::filesystem::path note, std::vector<std::size_t> indices) {
                          return on_pool(services, reminders_step, [services, note, indices] {
                            return add_to_reminders(services, note, indices);
                          });
                        }));
  rows.bind("cmd_post_meeting_send_summary",
            dd::command(dd::key<std::filesystem::path>("meetingPath"), dd::key<std::string>("webhookId"),
                        [services](std::filesystem::path note, std::string id) {
                          return on_pool(services, send_step,
                                         [services, note, id] { return send_summary(services, note, id); });
                        }));
  rows.bind("cmd_post_meeting_open_mail",
            dd::command(dd::key<std::filesystem::path>("meetingPath"), [services](std::filesystem::path note) {
              return on_pool(services, mail_step, [services, note] { return open_mail(services, note); });
            }));
}

}  // namespace orvane::desktop_library::post_meeting

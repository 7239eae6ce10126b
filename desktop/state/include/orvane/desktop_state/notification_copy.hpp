// Desktop notices worded for people: every notice's title and body pass through
// `notice_text`, which shortens a few titles and puts a fixed, actionable sentence in
// place of a body that reads like an internal error (codes, paths, identifiers, stack
// or protocol text, or simply too long). The technical text goes to the log only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop_state::notification_copy {

struct NotificationCopy {
  std::string title;
  std::string body;
  // The trimmed input body, when the shown body replaces it.
  std::optional<std::string> replaced;
  bool operator==(const NotificationCopy&) const = default;
};

// Pure. Input bytes that are not UTF-8 are read as U+FFFD.
NotificationCopy notice_text(std::string_view title, std::string_view body);

// The token tests of the technical-body rule.
bool has_error_code_number(std::string_view text);
bool has_snake_case_identifier(std::string_view text);
bool has_path_or_file_token(std::string_view text);

}  // namespace orvane::desktop_state::notification_copy

namespace orvane::desktop_state {
class Shell;
}

namespace orvane::desktop_state::commands {

// The copy to show for a notice. A replaced body is written to standard error as
// "[notification] {title}: {body}" and logged as a warning with the step
// "notification_body_replaced" and {title, original, shown}; a notice shown as
// given is not logged.
notification_copy::NotificationCopy log_notification(std::string_view title, std::string_view body);

// A notice on screen: whether the program's own message window shows it (else the
// desktop's notification service does), and how it is taken off the screen again.
struct ShownNotice {
  bool window = false;
  std::function<void()> withdraw;
};

// Shows a notice; nothing when it could not be shown.
using SendNotification = std::function<std::optional<ShownNotice>(const std::string& title, const std::string& body)>;

// The session bus's notification service, waiting at most `timeout` for it; a notice it
// showed is withdrawn with its CloseNotification.
SendNotification desktop_notifications(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The shell's message window (Shell::show_message, withdrawn by Shell::close_message);
// `shell` answers null while there is no shell, which fails the channel.
SendNotification message_window(std::function<Shell*()> shell);

// Each channel in turn until one shows the notice: on Linux the session bus's
// notification service, then the message window.
SendNotification notification_channels(std::vector<SendNotification> channels);

// Posts a notice: the copy of `log_notification`, its title and body in the interface's
// language (`i18n::translate`), through `send`. Nothing is reported to the caller; a
// notice that could not be shown is logged. A notice the notification service showed
// withdraws the message windows shown before it: the service answers again, and what a
// window showed because it answered too late is said there.
void notify(const SendNotification& send, std::string_view title, std::string_view body);

// `notify` on a thread of its own, so a notification service slow to answer never holds
// up the caller, and after every notice posted so before it: one sent on a thread of
// its own could come before the one posted first (a meeting stopped at once was told as
// started). A notice no thread could be had for yet is sent after the next.
void notify_in_order(SendNotification send, std::string_view title, std::string_view body);

// Which notices a withdrawal takes: by the title and body they were posted with.
using NoticeMatch = std::function<bool(std::string_view title, std::string_view body)>;

// A notice whose cause has ended goes: every notice shown so far that `about` names is
// taken off the screen through the channel that showed it. Sent after every notice
// posted before it, so one still on its way is withdrawn once shown.
void withdraw_notices(NoticeMatch about);

}  // namespace orvane::desktop_state::commands

// The notice poster: the copy of the wording rules, logged, then shown through the
// desktop's notification service, or a message window where there is none.
#include <cstdio>

#include <fmt/format.h>
#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/i18n.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/platform/notify.hpp"

namespace orvane::desktop_state::commands {

notification_copy::NotificationCopy log_notification(std::string_view title, std::string_view body) {
  auto copy = notification_copy::notice_text(title, body);
  // Only a replaced body is worth a line: the technical text is shown nowhere else.
  if (copy.replaced) {
    std::fputs(fmt::format("[notification] {}: {}\n", copy.title, *copy.replaced).c_str(), stderr);
    (void)base::logging::append_log(
        {{"ts", base::timefmt::rfc3339_now()},
         {"level", "warn"},
         {"step", "notification_body_replaced"},
         {"file", ""},
         {"extra", {{"title", copy.title}, {"original", *copy.replaced}, {"shown", copy.body}}}});
  }
  return copy;
}

SendNotification desktop_notifications(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& title, const std::string& body) {
    auto sent = platform::send_notification(title, body, timeout);
    if (!sent) base::logging::log_error("notification", "", sent.error().text());
    return sent.has_value();
  };
}

SendNotification message_window(std::function<Shell*()> shell) {
  return [shell = std::move(shell)](const std::string& title, const std::string& body) {
    Shell* target = shell ? shell() : nullptr;
    if (target == nullptr) return false;
    auto shown = target->show_message(title, body);
    if (!shown) base::logging::log_error("notification", "", shown.error().text());
    return shown.has_value();
  };
}

SendNotification notification_channels(std::vector<SendNotification> channels) {
  return [channels = std::move(channels)](const std::string& title, const std::string& body) {
    for (const auto& channel : channels)
      if (channel && channel(title, body)) return true;
    return false;
  };
}

void notify(const SendNotification& send, std::string_view title, std::string_view body) {
  const auto copy = log_notification(title, body);
  if (send) (void)send(base::i18n::translate(copy.title), base::i18n::translate(copy.body));
}

}  // namespace orvane::desktop_state::commands

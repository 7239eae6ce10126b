// The notice poster: the copy of the wording rules, logged, then shown through the
// desktop's notification service, or a message window where there is none.
#include <pthread.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/i18n.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/never_destroyed.hpp"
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

namespace {

// The notices posted and not yet sent, and whether a thread sends them.
struct PendingNotices {
  std::mutex mutex;
  std::deque<std::function<void()>> sends;
  bool sending = false;
};

// Read by the sending thread, which may still run while the program ends.
PendingNotices& pending_notices() {
  static base::util::NeverDestroyed<PendingNotices> pending;
  return *pending;
}

void send_pending() {
  PendingNotices& pending = pending_notices();
  for (;;) {
    std::function<void()> send;
    {
      const std::lock_guard lock(pending.mutex);
      if (pending.sends.empty()) {
        pending.sending = false;
        return;
      }
      send = std::move(pending.sends.front());
      pending.sends.pop_front();
    }
    send();
  }
}

}  // namespace

void notify_in_order(SendNotification send, std::string_view title, std::string_view body) {
  PendingNotices& pending = pending_notices();
  {
    const std::lock_guard lock(pending.mutex);
    pending.sends.push_back([send = std::move(send), title = std::string(title), body = std::string(body)] {
      notify(send, title, body);
    });
    if (pending.sending) return;
    pending.sending = true;
  }
  try {
    // Named from here, before it runs, so the one sender is seen as it starts.
    std::thread sender(send_pending);
    ::pthread_setname_np(sender.native_handle(), "notices");
    sender.detach();
  } catch (const std::system_error&) {
    const std::lock_guard lock(pending.mutex);
    pending.sending = false;
    std::fputs(fmt::format("[notification] \"{}\" waits for a thread to send it\n", title).c_str(), stderr);
  }
}

}  // namespace orvane::desktop_state::commands

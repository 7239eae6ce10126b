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
  return [timeout](const std::string& title, const std::string& body) -> std::optional<ShownNotice> {
    auto sent = platform::send_notification(title, body, timeout);
    if (!sent) {
      base::logging::log_error("notification", "", sent.error().text());
      return std::nullopt;
    }
    return ShownNotice{false, [id = *sent, timeout] {
                         if (auto closed = platform::close_notification(id, timeout); !closed)
                           base::logging::log_error("notification", "", closed.error().text());
                       }};
  };
}

SendNotification message_window(std::function<Shell*()> shell) {
  return [shell = std::move(shell)](const std::string& title, const std::string& body) -> std::optional<ShownNotice> {
    Shell* target = shell ? shell() : nullptr;
    if (target == nullptr) return std::nullopt;
    auto shown = target->show_message(title, body);
    if (!shown) {
      base::logging::log_error("notification", "", shown.error().text());
      return std::nullopt;
    }
    return ShownNotice{true, [shell, title] {
                         if (Shell* target = shell ? shell() : nullptr)
                           if (auto closed = target->close_message(title); !closed)
                             base::logging::log_error("notification", "", closed.error().text());
                       }};
  };
}

SendNotification notification_channels(std::vector<SendNotification> channels) {
  return [channels = std::move(channels)](const std::string& title, const std::string& body) {
    for (const auto& channel : channels)
      if (auto shown = channel ? channel(title, body) : std::nullopt) return shown;
    return std::optional<ShownNotice>();
  };
}

namespace {

// A notice on screen, by what it was posted with.
struct Shown {
  std::string title;
  std::string body;
  ShownNotice notice;
};

// The notices shown so far, the newest last. More than any screen holds at once: the
// oldest, long gone from the screen by now, are forgotten first.
struct ShownNotices {
  static constexpr std::size_t kept = 64;
  std::mutex mutex;
  std::deque<Shown> shown;
};

ShownNotices& shown_notices() {
  static base::util::NeverDestroyed<ShownNotices> shown;
  return *shown;
}

// Takes out of the record every notice `about` names, the lock not held while they go.
void withdraw_shown(const std::function<bool(const Shown&)>& about) {
  std::vector<Shown> going;
  {
    ShownNotices& record = shown_notices();
    const std::lock_guard lock(record.mutex);
    for (auto at = record.shown.begin(); at != record.shown.end();) {
      if (!about(*at)) {
        ++at;
        continue;
      }
      going.push_back(std::move(*at));
      at = record.shown.erase(at);
    }
  }
  for (const Shown& notice : going)
    if (notice.notice.withdraw) notice.notice.withdraw();
}

}  // namespace

void notify(const SendNotification& send, std::string_view title, std::string_view body) {
  const auto copy = log_notification(title, body);
  if (!send) return;
  auto shown = send(base::i18n::translate(copy.title), base::i18n::translate(copy.body));
  if (!shown) return;
  if (!shown->window) withdraw_shown([](const Shown& earlier) { return earlier.notice.window; });
  ShownNotices& record = shown_notices();
  const std::lock_guard lock(record.mutex);
  record.shown.push_back({std::string(title), std::string(body), std::move(*shown)});
  if (record.shown.size() > ShownNotices::kept) record.shown.pop_front();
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

// Queues `step` behind every notice posted before it, for the one sender.
void in_order(std::function<void()> step, std::string_view what) {
  PendingNotices& pending = pending_notices();
  {
    const std::lock_guard lock(pending.mutex);
    pending.sends.push_back(std::move(step));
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
    std::fputs(fmt::format("[notification] \"{}\" waits for a thread to send it\n", what).c_str(), stderr);
  }
}

}  // namespace

void notify_in_order(SendNotification send, std::string_view title, std::string_view body) {
  in_order([send = std::move(send), title = std::string(title), body = std::string(body)] { notify(send, title, body); },
           title);
}

void withdraw_notices(NoticeMatch about) {
  in_order(
      [about = std::move(about)] {
        withdraw_shown([&](const Shown& notice) { return about && about(notice.title, notice.body); });
      },
      "withdrawal");
}

}  // namespace orvane::desktop_state::commands

// A stand-in for the desktop's notification service: org.freedesktop.Notifications on
// the session bus the environment names, served on a thread of its own. It keeps each
// notice it is sent (its id, title and body, in order) and each one it is asked to close,
// and it can keep its answers back, as a slow or hung service does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test_support {

class NotificationService {
 public:
  struct Notice {
    std::uint32_t id = 0;
    std::string title;
    std::string body;  // as sent: markup-escaped
    bool closed = false;
    // The notices sent before this one and not yet answered when it came.
    std::size_t unanswered_before = 0;
  };

  // Waits (a few seconds at most) until it owns the service's name; `owned` says whether
  // it does.
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  bool owned() const;
  std::vector<Notice> received() const;
  // Those received and not closed since.
  std::vector<Notice> shown() const;

  // From now on each notice waits for `answer_held` before it is answered (never, as a
  // hung service, when that is not called); false answers at once again.
  void hold_answers(bool hold);
  void answer_held();
  std::size_t held() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::test_support

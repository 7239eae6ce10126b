#include "events.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace orvane::sysrec {

std::string event_text(const Event& event) {
  std::string text;
  try {
    text = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  // "/" appears only inside strings, so escaping every one keeps the JSON valid.
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void EventWriter::emit(const Event& event) {
  auto text = event_text(event);
  if (text.empty()) return;
  write_line(std::move(text));
}

void EventWriter::emit_ready() { write_line("ready"); }

void EventWriter::set_on_reader_gone(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_reader_gone_ = std::move(callback);
}

void EventWriter::write_line(std::string line) {
  line += '\n';
  std::function<void()> gone;
  {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == EPIPE && !reader_gone_) {
          reader_gone_ = true;
          gone = on_reader_gone_;
        }
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (gone) gone();
}

EventWriter& events() {
  static EventWriter writer(1);
  return writer;
}

std::string observed_at_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

double uptime_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t whole_ms(double seconds) { return static_cast<std::int64_t>(std::trunc(seconds * 1000.0)); }

std::uint64_t round_away(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint64_t>(std::round(value));
}

}  // namespace orvane::sysrec

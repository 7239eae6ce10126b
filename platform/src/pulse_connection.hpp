// A connection to the Pulse server on a threaded main loop of its own. Callers hold
// the loop's lock (Locked) around every call into libpulse and wait for answers with a
// deadline, so a hung server costs a bounded wait, never a stuck recorder.
#pragma once

#include "pulse_library.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "orvane/platform/errors.hpp"

namespace orvane::platform::audio::pulse {

// A sentence of the server's or the library's as the layer's error.
inline std::unexpected<PlatformError> fail(std::string sentence) {
  return std::unexpected<PlatformError>(PlatformError::Failed{std::move(sentence)});
}

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, PlatformError> open(const char* client_name,
                                                                         std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // The server's last error, as a sentence.
  std::string last_error() const;
  bool alive() const;

  // Waits (the lock held) until `done` answers true, the deadline passes or the
  // connection ends; false unless `done`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits for an operation to finish and releases it; false when it did not in time.
  bool finish(pa_operation* operation, std::chrono::milliseconds timeout);

  // Called on the loop's thread (the lock held) when the connection fails.
  void set_on_failure(std::function<void(const std::string&)> on_failure) { on_failure_ = std::move(on_failure); }

  class Locked {
   public:
    explicit Locked(const Connection& c) : loop_(c.loop_) { pulse::api().pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pulse::api().pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  Connection() = default;
  static void on_state(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool failure_reported_ = false;
  std::function<void(const std::string&)> on_failure_;
};

// The default answer time of one query.
inline constexpr std::chrono::milliseconds kQueryTimeout{5000};

}  // namespace orvane::platform::audio::pulse

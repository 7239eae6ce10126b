// Connecting to the Pulse server: no autospawn, a bounded wait for the connection and
// for every answer.
#include "pulse_connection.hpp"

#include <pulse/rtclock.h>

namespace orvane::platform::audio::pulse {
namespace {

struct Timer {
  bool fired = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* timer = static_cast<Timer*>(data);
  timer->fired = true;
  pulse::api().pa_threaded_mainloop_signal(timer->loop, 0);
}

}  // namespace

std::expected<std::unique_ptr<Connection>, PlatformError> Connection::open(const char* client_name,
                                                                           std::chrono::milliseconds timeout) {
  if (const auto& loaded = library(); !loaded)
    return pulse::fail("cannot connect to the audio server: " + loaded.error());
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pulse::api().pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return pulse::fail("cannot create the audio main loop");
  c->context_ = pulse::api().pa_context_new(pulse::api().pa_threaded_mainloop_get_api(c->loop_), client_name);
  if (c->context_ == nullptr) return pulse::fail("cannot create the audio context");
  pulse::api().pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
  if (pulse::api().pa_threaded_mainloop_start(c->loop_) < 0) return pulse::fail("cannot start the audio main loop");

  Locked lock(*c);
  if (pulse::api().pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return pulse::fail("cannot connect to the audio server: " + c->last_error());
  }
  const bool ready = c->wait_until(
      [&] {
        const auto state = pulse::api().pa_context_get_state(c->context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeout);
  if (pulse::api().pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
    return pulse::fail(ready ? "cannot connect to the audio server: " + c->last_error()
                                 : std::string("cannot connect to the audio server: no answer in time"));
  }
  return c;
}

Connection::~Connection() {
  if (loop_ != nullptr) pulse::api().pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pulse::api().pa_context_set_state_callback(context_, nullptr, nullptr);
    pulse::api().pa_context_disconnect(context_);
    pulse::api().pa_context_unref(context_);
  }
  if (loop_ != nullptr) pulse::api().pa_threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context* context, void* data) {
  auto* self = static_cast<Connection*>(data);
  const auto state = pulse::api().pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state) && self->on_failure_ && !self->failure_reported_) {
    self->failure_reported_ = true;
    self->on_failure_(self->last_error());
  }
  pulse::api().pa_threaded_mainloop_signal(self->loop_, 0);
}

std::string Connection::last_error() const { return pulse::api().pa_strerror(pulse::api().pa_context_errno(context_)); }

bool Connection::alive() const { return PA_CONTEXT_IS_GOOD(pulse::api().pa_context_get_state(context_)); }

bool Connection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Timer timer{false, loop_};
  const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* event =
      pulse::api().pa_context_rttime_new(context_, pulse::api().pa_rtclock_now() + usec, on_timer, &timer);
  bool result = false;
  while (true) {
    if (done()) {
      result = true;
      break;
    }
    if (timer.fired || !PA_CONTEXT_IS_GOOD(pulse::api().pa_context_get_state(context_))) break;
    pulse::api().pa_threaded_mainloop_wait(loop_);
  }
  if (event != nullptr) pulse::api().pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return result;
}

bool Connection::finish(pa_operation* operation, std::chrono::milliseconds timeout) {
  if (operation == nullptr) return false;
  pulse::api().pa_operation_set_state_callback(
      operation,
      [](pa_operation*, void* loop) {
        pulse::api().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      loop_);
  const bool done =
      wait_until([&] { return pulse::api().pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
  if (!done) pulse::api().pa_operation_cancel(operation);
  const bool ok = done && pulse::api().pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pulse::api().pa_operation_unref(operation);
  return ok;
}

}  // namespace orvane::platform::audio::pulse

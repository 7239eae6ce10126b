// Watching the server's defaults: subscribed server events, each answered by a fresh
// read of the server info, compared with the last names seen.
#include <pulse/pulseaudio.h>

#include "orvane/platform/audio.hpp"
#include "pulse_connection.hpp"

namespace orvane::platform::audio {
namespace {

class PulseDefaultsWatch final : public DefaultsWatch {
 public:
  PulseDefaultsWatch(std::unique_ptr<pulse::Connection> connection, Callbacks callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}

  ~PulseDefaultsWatch() override {
    {
      pulse::Connection::Locked lock(*connection_);
      pulse::api().pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      stopped_ = true;
    }
    connection_.reset();
  }

  std::expected<void, Error> subscribe() {
    pulse::Connection::Locked lock(*connection_);
    auto* c = connection_->context();
    if (!connection_->finish(pulse::api().pa_context_get_server_info(c, &PulseDefaultsWatch::on_first_info, this),
                             pulse::kQueryTimeout)) {
      return pulse::fail("cannot read the audio server's defaults: " + connection_->last_error());
    }
    pulse::api().pa_context_set_subscribe_callback(c, &PulseDefaultsWatch::on_event, this);
    if (!connection_->finish(pulse::api().pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr),
                             pulse::kQueryTimeout)) {
      return pulse::fail("cannot subscribe to audio server events: " + connection_->last_error());
    }
    return {};
  }

 private:
  static void on_first_info(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseDefaultsWatch*>(data);
    if (info != nullptr) {
      self->source_ = info->default_source_name != nullptr ? info->default_source_name : "";
      self->sink_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
    }
    pulse::api().pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* data) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* operation = pulse::api().pa_context_get_server_info(context, &PulseDefaultsWatch::on_info, data);
    if (operation != nullptr) pulse::api().pa_operation_unref(operation);
  }

  static void on_info(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseDefaultsWatch*>(data);
    if (info == nullptr || self->stopped_) return;
    const std::string source = info->default_source_name != nullptr ? info->default_source_name : "";
    const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    if (source != self->source_) {
      self->source_ = source;
      if (self->callbacks_.on_default_source) self->callbacks_.on_default_source(source);
    }
    if (sink != self->sink_) {
      self->sink_ = sink;
      if (self->callbacks_.on_default_sink) self->callbacks_.on_default_sink(sink);
    }
  }

  std::unique_ptr<pulse::Connection> connection_;
  Callbacks callbacks_;
  std::string source_;
  std::string sink_;
  bool stopped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<DefaultsWatch>, Error> DefaultsWatch::start(Callbacks callbacks) {
  auto connection = pulse::Connection::open("pellum-defaults-watch", pulse::kQueryTimeout);
  if (!connection) return std::unexpected(connection.error());
  auto watch = std::make_unique<PulseDefaultsWatch>(std::move(*connection), std::move(callbacks));
  if (auto subscribed = watch->subscribe(); !subscribed) return std::unexpected(subscribed.error());
  return watch;
}

}  // namespace orvane::platform::audio

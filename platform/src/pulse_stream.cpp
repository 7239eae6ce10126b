// An input stream on one source. 20 ms fragments with ADJUST_LATENCY: without it a
// monitor source delivers two-second blocks. DONT_MOVE: without it the server moves a
// stream whose source vanished onto another source (even a monitor); with it the
// stream fails ("Entity killed") and the recorder decides what to reopen.
#include <pulse/pulseaudio.h>

#include "orvane/platform/audio.hpp"
#include "pulse_connection.hpp"

namespace orvane::platform::audio {
namespace {

constexpr pa_usec_t kFragmentUsec = 20'000;

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<pulse::Connection> connection, StreamConfig config, StreamCallbacks callbacks)
      : connection_(std::move(connection)), config_(config), callbacks_(std::move(callbacks)) {}

  ~PulseInputStream() override {
    {
      pulse::Connection::Locked lock(*connection_);
      connection_->set_on_failure(nullptr);
      if (stream_ != nullptr) {
        pulse::api().pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pulse::api().pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pulse::api().pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pulse::api().pa_stream_disconnect(stream_);
        pulse::api().pa_stream_unref(stream_);
      }
    }
    connection_.reset();
  }

  const StreamConfig& config() const override { return config_; }

  std::optional<std::chrono::microseconds> latency(std::chrono::milliseconds timeout) override {
    pulse::Connection::Locked lock(*connection_);
    if (stream_ == nullptr || !ready_ || failed_) return std::nullopt;
    if (!connection_->finish(pulse::api().pa_stream_update_timing_info(stream_, nullptr, nullptr), timeout))
      return std::nullopt;
    pa_usec_t usec = 0;
    int negative = 0;
    // A monitor of an output that rendered ahead delivers early: nothing waits then.
    if (pulse::api().pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
    std::chrono::microseconds waiting(negative != 0 ? 0 : static_cast<std::int64_t>(usec));
    if (const pa_buffer_attr* attr = pulse::api().pa_stream_get_buffer_attr(stream_))
      waiting += std::chrono::microseconds(static_cast<std::int64_t>(
          pulse::api().pa_bytes_to_usec(attr->fragsize, pulse::api().pa_stream_get_sample_spec(stream_))));
    return waiting;
  }

  std::expected<void, Error> connect(const std::string& source_name) {
    pulse::Connection::Locked lock(*connection_);
    const pa_sample_spec spec{config_.format == SampleFormat::S16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE,
                              config_.sample_rate, static_cast<std::uint8_t>(config_.channels)};
    if (pulse::api().pa_sample_spec_valid(&spec) == 0) return pulse::fail("unsupported stream configuration");
    stream_ = pulse::api().pa_stream_new(connection_->context(), "pellum-capture", &spec, nullptr);
    if (stream_ == nullptr) return pulse::fail("cannot create the stream: " + connection_->last_error());
    pulse::api().pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pulse::api().pa_stream_set_overflow_callback(stream_, &PulseInputStream::on_overflow, this);
    pulse::api().pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    connection_->set_on_failure([this](const std::string& text) { report_failure(text); });

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pulse::api().pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pulse::api().pa_stream_connect_record(stream_, source_name.c_str(), &attr, flags) < 0) {
      return pulse::fail(connection_->last_error());
    }
    const bool settled = connection_->wait_until(
        [&] {
          const auto state = pulse::api().pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        pulse::kQueryTimeout);
    if (pulse::api().pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return pulse::fail(settled ? connection_->last_error() : std::string("no answer in time"));
    }
    ready_ = true;
    return {};
  }

 private:
  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    while (pulse::api().pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pulse::api().pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // A hole (data == nullptr) carries no samples: skip it.
      if (bytes != nullptr && self->callbacks_.on_data) {
        self->callbacks_.on_data(std::span<const std::byte>(static_cast<const std::byte*>(bytes), size));
      }
      pulse::api().pa_stream_drop(stream);
    }
  }

  static void on_overflow(pa_stream*, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    if (self->callbacks_.on_error) self->callbacks_.on_error(StreamErrorKind::Overrun, "buffer underrun or overrun");
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const auto state = pulse::api().pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->report_failure(state == PA_STREAM_FAILED ? self->connection_->last_error()
                                                     : std::string("stream terminated by the server"));
    }
    pulse::api().pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  void report_failure(const std::string& text) {
    // Before the stream is ready the opener reports the failure itself.
    if (failed_ || !ready_) return;
    failed_ = true;
    if (callbacks_.on_error) callbacks_.on_error(StreamErrorKind::Failed, text);
  }

  std::unique_ptr<pulse::Connection> connection_;
  StreamConfig config_;
  StreamCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool failed_ = false;
};

}  // namespace

std::expected<std::unique_ptr<InputStream>, Error> InputStream::open(const std::string& source_name,
                                                                     const StreamConfig& config,
                                                                     StreamCallbacks callbacks) {
  auto connection = pulse::Connection::open("pellum-capture", pulse::kQueryTimeout);
  if (!connection) return std::unexpected(connection.error());
  auto stream = std::make_unique<PulseInputStream>(std::move(*connection), config, std::move(callbacks));
  if (auto connected = stream->connect(source_name); !connected) {
    return pulse::fail("cannot open audio source '" + source_name + "': " + connected.error().text());
  }
  return stream;
}

}  // namespace orvane::platform::audio

// A capture session on one Pulse connection. Streams take the source's own format
// (PA_STREAM_FIX_*), so the caller sees what the device delivers; 20 ms fragments with
// ADJUST_LATENCY (a monitor otherwise delivers two-second blocks) and DONT_MOVE (the
// server otherwise moves a stream whose source vanished onto another source, even a
// monitor). Source removals and server changes come from one subscription. A stream
// that fails is reported alone, so a microphone that goes leaves the output's monitor
// recording on the same connection.
#include <pulse/pulseaudio.h>

#include <array>
#include <memory>

#include "orvane/platform/capture_session.hpp"
#include "pulse_connection.hpp"

namespace orvane::platform::audio {
namespace {

constexpr pa_usec_t kFragmentUsec = 20'000;
constexpr int kSlots = 2;
// A latency asked for while the stream records: a short wait, never the stop's budget.
constexpr std::chrono::milliseconds kLatencyTimeout{500};

RawEncoding encoding_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return RawEncoding::U8;
    case PA_SAMPLE_S16LE: return RawEncoding::S16LE;
    case PA_SAMPLE_S16BE: return RawEncoding::S16BE;
    case PA_SAMPLE_FLOAT32LE: return RawEncoding::F32LE;
    case PA_SAMPLE_FLOAT32BE: return RawEncoding::F32BE;
    case PA_SAMPLE_S32LE: return RawEncoding::S32LE;
    case PA_SAMPLE_S32BE: return RawEncoding::S32BE;
    case PA_SAMPLE_S24LE: return RawEncoding::S24LE;
    case PA_SAMPLE_S24BE: return RawEncoding::S24BE;
    case PA_SAMPLE_S24_32LE: return RawEncoding::S24_32LE;
    case PA_SAMPLE_S24_32BE: return RawEncoding::S24_32BE;
    case PA_SAMPLE_ALAW: return RawEncoding::ALaw;
    case PA_SAMPLE_ULAW: return RawEncoding::ULaw;
    default: return RawEncoding::Unknown;
  }
}

RawFormat format_of(const pa_sample_spec& spec) { return {encoding_of(spec.format), spec.rate, spec.channels}; }

class PulseCaptureSession;

struct Slot {
  PulseCaptureSession* owner = nullptr;
  int index = 0;
  pa_stream* stream = nullptr;
  RawFormat format;
  std::uint32_t device = PA_INVALID_INDEX;
  std::string source;
  bool ready = false;
  bool removal_reported = false;
  bool failure_reported = false;
  std::uint64_t generation = 0;  // counts the streams the slot held, so a late answer finds its own
  SampleClock clock;  // of the stream it holds now
};

class PulseCaptureSession final : public CaptureSession {
 public:
  PulseCaptureSession(std::unique_ptr<pulse::Connection> connection, Callbacks callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {
    for (int i = 0; i < kSlots; ++i) {
      slots_[i].owner = this;
      slots_[i].index = i;
    }
  }

  ~PulseCaptureSession() override {
    {
      pulse::Connection::Locked lock(*connection_);
      stopped_ = true;
      connection_->set_on_failure(nullptr);
      pulse::api().pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      for (auto& slot : slots_) release(slot);
    }
    connection_.reset();
  }

  std::expected<void, SessionError> subscribe() {
    pulse::Connection::Locked lock(*connection_);
    auto* c = connection_->context();
    connection_->set_on_failure([this](const std::string& text) {
      report_failure(-1, text, pulse::api().pa_context_errno(connection_->context()));
    });
    if (!connection_->finish(pulse::api().pa_context_get_server_info(c, &PulseCaptureSession::on_first_info, this),
                             pulse::kQueryTimeout)) {
      return std::unexpected(error("cannot read the audio server's defaults"));
    }
    pulse::api().pa_context_set_subscribe_callback(c, &PulseCaptureSession::on_event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (!connection_->finish(pulse::api().pa_context_subscribe(c, mask, nullptr, nullptr), pulse::kQueryTimeout)) {
      return std::unexpected(error("cannot subscribe to audio server events"));
    }
    return {};
  }

  std::expected<std::vector<SessionSource>, SessionError> sources() override {
    pulse::Connection::Locked lock(*connection_);
    struct List {
      std::vector<SessionSource> sources;
      bool done = false;
      pa_threaded_mainloop* loop;
    } list{{}, false, connection_->loop()};
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* l = static_cast<List*>(data);
      if (eol != 0 || info == nullptr) {
        l->done = true;
        pulse::api().pa_threaded_mainloop_signal(l->loop, 0);
        return;
      }
      l->sources.push_back({info->name != nullptr ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX,
                            format_of(info->sample_spec)});
    };
    if (!connection_->finish(pulse::api().pa_context_get_source_info_list(connection_->context(), on_source, &list),
                             pulse::kQueryTimeout) ||
        !list.done) {
      return std::unexpected(error("cannot list audio sources"));
    }
    return std::move(list.sources);
  }

  std::expected<ServerDefaults, SessionError> defaults() override {
    pulse::Connection::Locked lock(*connection_);
    struct Query {
      ServerDefaults value;
      bool done = false;
      pa_threaded_mainloop* loop;
    } query{{}, false, connection_->loop()};
    auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
      auto* q = static_cast<Query*>(data);
      if (info != nullptr && info->default_source_name != nullptr) q->value.default_source = info->default_source_name;
      if (info != nullptr && info->default_sink_name != nullptr) q->value.default_sink = info->default_sink_name;
      q->done = true;
      pulse::api().pa_threaded_mainloop_signal(q->loop, 0);
    };
    auto* c = connection_->context();
    if (!connection_->finish(pulse::api().pa_context_get_server_info(c, on_server, &query), pulse::kQueryTimeout) ||
        !query.done) {
      return std::unexpected(error("cannot read the audio server's defaults"));
    }
    if (!query.value.default_sink.empty()) {
      auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
          q->value.default_sink_monitor = info->monitor_source_name;
        }
        pulse::api().pa_threaded_mainloop_signal(q->loop, 0);
      };
      // A default sink that vanished in between simply has no monitor.
      (void)connection_->finish(
          pulse::api().pa_context_get_sink_info_by_name(c, query.value.default_sink.c_str(), on_sink, &query),
          pulse::kQueryTimeout);
    }
    return std::move(query.value);
  }

  std::expected<RawFormat, SessionError> open_stream(int index, const std::string& source) override {
    if (index < 0 || index >= kSlots) return std::unexpected(SessionError{PA_ERR_INVALID, "no such stream slot"});
    pulse::Connection::Locked lock(*connection_);
    auto& slot = slots_[index];
    release(slot);
    // Any valid spec: the FIX flags replace it with the source's own.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    slot.stream = pulse::api().pa_stream_new(connection_->context(), "pellum-sysrec", &spec, nullptr);
    if (slot.stream == nullptr) return std::unexpected(error("cannot create the stream"));
    slot.source = source;
    pulse::api().pa_stream_set_read_callback(slot.stream, &PulseCaptureSession::on_read, &slot);
    pulse::api().pa_stream_set_state_callback(slot.stream, &PulseCaptureSession::on_state, &slot);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_FIX_FORMAT | PA_STREAM_FIX_RATE |
                                                      PA_STREAM_FIX_CHANNELS);
    // The fragment size depends on the fixed format, so it is set once the stream is
    // ready; until then ask for 20 ms of the requested spec.
    attr.fragsize = static_cast<std::uint32_t>(pulse::api().pa_usec_to_bytes(kFragmentUsec, &spec));
    if (pulse::api().pa_stream_connect_record(slot.stream, source.c_str(), &attr, flags) < 0) {
      auto failure = error("cannot open audio source '" + source + "'");
      release(slot);
      return std::unexpected(failure);
    }
    const bool settled = connection_->wait_until(
        [&] {
          const auto state = pulse::api().pa_stream_get_state(slot.stream);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        pulse::kQueryTimeout);
    if (pulse::api().pa_stream_get_state(slot.stream) != PA_STREAM_READY) {
      auto failure = settled ? error("cannot open audio source '" + source + "'")
                             : SessionError{PA_ERR_TIMEOUT, "cannot open audio source '" + source + "': no answer in time"};
      release(slot);
      return std::unexpected(failure);
    }
    const pa_sample_spec* actual = pulse::api().pa_stream_get_sample_spec(slot.stream);
    slot.format = format_of(*actual);
    slot.device = pulse::api().pa_stream_get_device_index(slot.stream);
    const pa_buffer_attr wanted{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                static_cast<std::uint32_t>(pulse::api().pa_usec_to_bytes(kFragmentUsec, actual))};
    if (auto* op = pulse::api().pa_stream_set_buffer_attr(slot.stream, &wanted, nullptr, nullptr))
      pulse::api().pa_operation_unref(op);
    slot.ready = true;
    return slot.format;
  }

  void close_stream(int index) override {
    if (index < 0 || index >= kSlots) return;
    pulse::Connection::Locked lock(*connection_);
    release(slots_[index]);
  }

  std::optional<std::chrono::microseconds> latency(int index) override {
    if (index < 0 || index >= kSlots) return std::nullopt;
    pulse::Connection::Locked lock(*connection_);
    auto& slot = slots_[index];
    if (slot.stream == nullptr || !slot.ready) return std::nullopt;
    if (!connection_->finish(pulse::api().pa_stream_update_timing_info(slot.stream, nullptr, nullptr), kLatencyTimeout))
      return std::nullopt;
    pa_usec_t usec = 0;
    int negative = 0;
    if (pulse::api().pa_stream_get_latency(slot.stream, &usec, &negative) < 0) return std::nullopt;
    return std::chrono::microseconds(negative != 0 ? 0 : usec);
  }

 private:
  SessionError error(const std::string& what) const {
    const int code = pulse::api().pa_context_errno(connection_->context());
    return {code, what + ": " + pulse::api().pa_strerror(code)};
  }

  void release(Slot& slot) {
    if (slot.stream != nullptr) {
      pulse::api().pa_stream_set_read_callback(slot.stream, nullptr, nullptr);
      pulse::api().pa_stream_set_state_callback(slot.stream, nullptr, nullptr);
      pulse::api().pa_stream_disconnect(slot.stream);
      pulse::api().pa_stream_unref(slot.stream);
    }
    slot.stream = nullptr;
    slot.clock = {};
    slot.ready = false;
    slot.removal_reported = false;
    slot.failure_reported = false;
    ++slot.generation;
    slot.device = PA_INVALID_INDEX;
    slot.source.clear();
  }

  // The connection's failure ends every report; a stream's ends that stream's.
  void report_failure(int slot, const std::string& text, int code) {
    if (failed_ || stopped_) return;
    if (slot < 0) {
      failed_ = true;
    } else {
      if (slots_[slot].failure_reported) return;
      slots_[slot].failure_reported = true;
    }
    if (callbacks_.on_failed) callbacks_.on_failed(slot, SessionError{code, text});
  }

  void report_removal(Slot& slot) {
    if (slot.removal_reported || stopped_ || !callbacks_.on_source_removed) return;
    slot.removal_reported = true;
    callbacks_.on_source_removed(slot.index, slot.source);
  }

  // The server kills a stream whose source went away and announces the removal only
  // afterwards, so the failure could end the session before the removal is heard. A
  // killed stream therefore asks whether its source is still there, reports a removal
  // first, then the failure.
  struct PendingFailure {
    PulseCaptureSession* self = nullptr;
    int slot = 0;
    std::uint64_t generation = 0;
    int code = 0;
    std::string text;
    bool done = false;
  };

  static void on_source_check(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* pending = static_cast<PendingFailure*>(data);
    if (!pending->done) {
      pending->done = true;
      PulseCaptureSession* self = pending->self;
      auto& slot = self->slots_[pending->slot];
      if (slot.generation == pending->generation) {
        if (info == nullptr && eol < 0) self->report_removal(slot);
        self->report_failure(pending->slot, pending->text, pending->code);
      }
    }
    if (eol != 0) std::unique_ptr<PendingFailure> owned(pending);  // the last call for this query
  }

  void stream_ended(Slot& slot, pa_stream_state_t state) {
    const int code = pulse::api().pa_context_errno(connection_->context());
    const std::string text = state == PA_STREAM_FAILED ? std::string(pulse::api().pa_strerror(code))
                                                       : std::string("stream terminated by the server");
    if (state == PA_STREAM_FAILED && code == PA_ERR_KILLED && slot.device != PA_INVALID_INDEX) {
      auto pending = std::make_unique<PendingFailure>(PendingFailure{this, slot.index, slot.generation, code, text});
      if (auto* op = pulse::api().pa_context_get_source_info_by_index(connection_->context(), slot.device,
                                                                      on_source_check, pending.get())) {
        pending.release();  // owned by the query until its last call
        pulse::api().pa_operation_unref(op);
        return;
      }
    }
    report_failure(slot.index, text, code);
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* slot = static_cast<Slot*>(data);
    auto* self = slot->owner;
    while (pulse::api().pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pulse::api().pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // A hole (no data) carries no samples, but its time passed: what follows lies after it.
      const pa_usec_t usec = pulse::api().pa_bytes_to_usec(size, pulse::api().pa_stream_get_sample_spec(stream));
      const auto captured = slot->clock.heard(static_cast<double>(usec) / 1e6);
      if (bytes != nullptr && slot->ready && self->callbacks_.on_data) {
        self->callbacks_.on_data(slot->index, std::span(static_cast<const std::byte*>(bytes), size), slot->format,
                                 captured);
      }
      pulse::api().pa_stream_drop(stream);
    }
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* slot = static_cast<Slot*>(data);
    auto* self = slot->owner;
    const auto state = pulse::api().pa_stream_get_state(stream);
    // Before the stream is ready its opener reports the failure itself.
    if (slot->ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) self->stream_ended(*slot, state);
    pulse::api().pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_first_info(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseCaptureSession*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) self->sink_ = info->default_sink_name;
    pulse::api().pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseCaptureSession*>(data);
    if (self->stopped_) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      for (auto& slot : self->slots_) {
        if (slot.ready && slot.device == index) self->report_removal(slot);
      }
      return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto on_info = [](pa_context*, const pa_server_info* info, void* d) {
      auto* s = static_cast<PulseCaptureSession*>(d);
      if (info == nullptr || s->stopped_) return;
      const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      if (sink != s->sink_) {
        s->sink_ = sink;
        if (s->callbacks_.on_default_sink) s->callbacks_.on_default_sink(sink);
      }
    };
    if (auto* op = pulse::api().pa_context_get_server_info(context, on_info, data)) pulse::api().pa_operation_unref(op);
  }

  std::unique_ptr<pulse::Connection> connection_;
  Callbacks callbacks_;
  std::array<Slot, kSlots> slots_;
  std::string sink_;
  bool failed_ = false;
  bool stopped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<CaptureSession>, SessionError> CaptureSession::open(const char* client_name,
                                                                                   Callbacks callbacks) {
  auto connection = pulse::Connection::open(client_name, pulse::kQueryTimeout);
  if (!connection) return std::unexpected(SessionError{PA_ERR_CONNECTIONREFUSED, connection.error().text()});
  auto session = std::make_unique<PulseCaptureSession>(std::move(*connection), std::move(callbacks));
  if (auto subscribed = session->subscribe(); !subscribed) return std::unexpected(subscribed.error());
  return session;
}

}  // namespace orvane::platform::audio

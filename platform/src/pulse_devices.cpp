// Listing sources and reading the server's defaults, each on a short-lived connection:
// nothing is cached, so a device plugged in a moment ago is always seen.
#include <pulse/pulseaudio.h>

#include "orvane/platform/audio.hpp"
#include "pulse_connection.hpp"

namespace orvane::platform::audio {
namespace {

// S16 sources stream as they are; the server converts every other format to F32.
SampleFormat stream_format_for(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16LE ? SampleFormat::S16 : SampleFormat::F32;
}

struct SourceList {
  std::vector<SourceInfo> sources;
  bool done = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* list = static_cast<SourceList*>(data);
  if (eol != 0 || info == nullptr) {
    list->done = true;
    pulse::api().pa_threaded_mainloop_signal(list->loop, 0);
    return;
  }
  SourceInfo source;
  source.index = info->index;
  source.name = info->name != nullptr ? info->name : "";
  source.description = info->description != nullptr ? info->description : "";
  source.sample_rate = info->sample_spec.rate;
  source.channels = info->sample_spec.channels;
  source.format = stream_format_for(info->sample_spec.format);
  source.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  list->sources.push_back(std::move(source));
}

struct Defaults {
  ServerDefaults value;
  bool done = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* defaults = static_cast<Defaults*>(data);
  if (info != nullptr) {
    if (info->default_source_name != nullptr) defaults->value.default_source = info->default_source_name;
    if (info->default_sink_name != nullptr) defaults->value.default_sink = info->default_sink_name;
  }
  defaults->done = true;
  pulse::api().pa_threaded_mainloop_signal(defaults->loop, 0);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* defaults = static_cast<Defaults*>(data);
  if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
    defaults->value.default_sink_monitor = info->monitor_source_name;
  }
  if (eol != 0) {
    defaults->done = true;
    pulse::api().pa_threaded_mainloop_signal(defaults->loop, 0);
  }
}

}  // namespace

std::string_view format_name(SampleFormat format) { return format == SampleFormat::S16 ? "i16" : "f32"; }

std::expected<std::vector<SourceInfo>, Error> list_sources() {
  auto connection = pulse::Connection::open("pellum-devices", pulse::kQueryTimeout);
  if (!connection) return std::unexpected(connection.error());
  auto& c = **connection;
  pulse::Connection::Locked lock(c);
  SourceList list{{}, false, c.loop()};
  if (!c.finish(pulse::api().pa_context_get_source_info_list(c.context(), on_source, &list), pulse::kQueryTimeout) ||
      !list.done) {
    return pulse::fail("cannot list audio sources: " + c.last_error());
  }
  return std::move(list.sources);
}

std::expected<ServerDefaults, Error> server_defaults() {
  auto connection = pulse::Connection::open("pellum-devices", pulse::kQueryTimeout);
  if (!connection) return std::unexpected(connection.error());
  auto& c = **connection;
  pulse::Connection::Locked lock(c);
  Defaults defaults{{}, false, c.loop()};
  if (!c.finish(pulse::api().pa_context_get_server_info(c.context(), on_server, &defaults), pulse::kQueryTimeout) ||
      !defaults.done) {
    return pulse::fail("cannot read the audio server's defaults: " + c.last_error());
  }
  if (!defaults.value.default_sink.empty()) {
    defaults.done = false;
    // A default sink that vanished in between simply has no monitor.
    (void)c.finish(pulse::api().pa_context_get_sink_info_by_name(c.context(), defaults.value.default_sink.c_str(),
                                                                 on_sink, &defaults),
                   pulse::kQueryTimeout);
  }
  return std::move(defaults.value);
}

}  // namespace orvane::platform::audio

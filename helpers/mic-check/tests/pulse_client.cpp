// A libpulse client for the checker's tests: opens the streams its arguments name
// ("record:<source>", "record-corked:<source>", "play:<sink>"), prints "ready" once all
// of them are ready, then keeps them open until its standard input closes.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Client {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::vector<std::string> requests;
  std::vector<pa_stream*> streams;
  std::size_t ready = 0;
  bool announced = false;
};

void quit(Client& client, int status) { pa_mainloop_quit(client.loop, status); }

void stream_state(pa_stream* stream, void* data) {
  auto& client = *static_cast<Client*>(data);
  const auto state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) quit(client, 1);
  if (state != PA_STREAM_READY) return;
  if (++client.ready == client.streams.size() && !client.announced) {
    client.announced = true;
    std::puts("ready");
    std::fflush(stdout);
  }
}

// Recorded data is dropped; playback is fed silence.
void readable(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t size = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
    if (size == 0) break;
    pa_stream_drop(stream);
  }
}

void writable(pa_stream* stream, size_t size, void*) {
  std::vector<char> silence(size, 0);
  pa_stream_write(stream, silence.data(), size, nullptr, 0, PA_SEEK_RELATIVE);
}

void open_streams(Client& client) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
  for (const auto& request : client.requests) {
    const auto colon = request.find(':');
    const std::string kind = request.substr(0, colon);
    const std::string device = request.substr(colon + 1);
    pa_stream* stream = pa_stream_new(client.context, kind.c_str(), &spec, nullptr);
    pa_stream_set_state_callback(stream, stream_state, &client);
    client.streams.push_back(stream);
    if (kind == "play") {
      pa_stream_set_write_callback(stream, writable, &client);
      pa_stream_connect_playback(stream, device.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(stream, readable, &client);
      const auto flags = kind == "record-corked" ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
      pa_stream_connect_record(stream, device.c_str(), nullptr, flags);
    }
  }
}

void context_state(pa_context* context, void* data) {
  auto& client = *static_cast<Client*>(data);
  const auto state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) open_streams(client);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) quit(client, 1);
}

void input_event(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) quit(*static_cast<Client*>(data), 0);
}

}  // namespace

int main(int argc, char** argv) {
  Client client;
  for (int i = 1; i < argc; ++i) client.requests.emplace_back(argv[i]);
  client.loop = pa_mainloop_new();
  pa_mainloop_api* api = pa_mainloop_get_api(client.loop);
  client.context = pa_context_new(api, "micprobe-test-client");
  pa_context_set_state_callback(client.context, context_state, &client);
  if (pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  api->io_new(api, 0, PA_IO_EVENT_INPUT, input_event, &client);
  int status = 0;
  pa_mainloop_run(client.loop, &status);
  return status;
}

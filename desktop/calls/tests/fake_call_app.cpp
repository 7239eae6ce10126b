// A stand-in call application for tests, built as an executable named `zoom` so the
// process table names it so: a libpulse client with one record stream on the default
// source (or the source given as its argument). It prints "ready" once the stream runs,
// then obeys lines on standard input, answering each once the server did it:
//   "cork" / "uncork"  -> "corked" / "uncorked"   (the microphone released or taken)
//   "play" / "quiet"   -> "playing" / "quiet"     (a playback stream runs or is corked)
// and ends when its input closes.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct App {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* record = nullptr;
  pa_stream* playback = nullptr;
  const char* source = nullptr;
  std::string input;
  bool announced = false;
};

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

void quit(App& app, int status) { pa_mainloop_quit(app.loop, status); }

void drop_recorded(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t size = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
    if (size == 0) break;
    pa_stream_drop(stream);
  }
}

void write_silence(pa_stream* stream, size_t size, void*) {
  std::vector<char> silence(size, 0);
  pa_stream_write(stream, silence.data(), size, nullptr, 0, PA_SEEK_RELATIVE);
}

void stream_state(pa_stream* stream, void* data) {
  auto& app = *static_cast<App*>(data);
  const auto state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) quit(app, 1);
  if (state == PA_STREAM_READY && stream == app.record && !app.announced) {
    app.announced = true;
    say("ready");
  }
  if (state == PA_STREAM_READY && stream == app.playback) say("playing");
}

struct Answer {
  const char* line;
};

void answered(pa_stream*, int success, void* data) {
  if (success) say(static_cast<Answer*>(data)->line);
}

Answer corked{"corked"}, uncorked{"uncorked"}, playing{"playing"}, quiet{"quiet"};

void open_playback(App& app) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
  app.playback = pa_stream_new(app.context, "fake-call-playback", &spec, nullptr);
  pa_stream_set_state_callback(app.playback, stream_state, &app);
  pa_stream_set_write_callback(app.playback, write_silence, &app);
  pa_stream_connect_playback(app.playback, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
}

void command(App& app, const std::string& line) {
  if (line == "cork") {
    pa_operation_unref(pa_stream_cork(app.record, 1, answered, &corked));
  } else if (line == "uncork") {
    pa_operation_unref(pa_stream_cork(app.record, 0, answered, &uncorked));
  } else if (line == "play") {
    if (app.playback == nullptr) {
      open_playback(app);
    } else {
      pa_operation_unref(pa_stream_cork(app.playback, 0, answered, &playing));
    }
  } else if (line == "quiet" && app.playback != nullptr) {
    pa_operation_unref(pa_stream_cork(app.playback, 1, answered, &quiet));
  }
}

void context_state(pa_context* context, void* data) {
  auto& app = *static_cast<App*>(data);
  const auto state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) quit(app, 1);
  if (state != PA_CONTEXT_READY) return;
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
  app.record = pa_stream_new(context, "fake-call-microphone", &spec, nullptr);
  pa_stream_set_state_callback(app.record, stream_state, &app);
  pa_stream_set_read_callback(app.record, drop_recorded, &app);
  pa_stream_connect_record(app.record, app.source, nullptr, PA_STREAM_NOFLAGS);
}

void input_event(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
  auto& app = *static_cast<App*>(data);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    quit(app, 0);
    return;
  }
  app.input.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = app.input.find('\n')) != std::string::npos) {
    command(app, app.input.substr(0, end));
    app.input.erase(0, end + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  App app;
  if (argc > 1) app.source = argv[1];
  app.loop = pa_mainloop_new();
  pa_mainloop_api* api = pa_mainloop_get_api(app.loop);
  app.context = pa_context_new(api, "zoom");
  pa_context_set_state_callback(app.context, context_state, &app);
  if (pa_context_connect(app.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  api->io_new(api, 0, PA_IO_EVENT_INPUT, input_event, &app);
  int status = 0;
  pa_mainloop_run(app.loop, &status);
  return status;
}

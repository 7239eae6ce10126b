// micprobe: is audio input being captured right now, and by which processes. Answers
// once per run, or as a line server on standard input ("full", "device"). Reads only
// the state of the audio server's sources and streams (libpulse), never a sample.
//
// One file with no other inputs: four property readers are the only code that talks to
// the audio server; the probes and the decision logic are built on them and take their
// readers, or their probes, as parameters. Built with MICPROBE_LIBRARY the entry is
// left out, so the probes can be linked into other code:
//   g++ -std=c++20 -O2 micprobe.cpp -lpulse -o micprobe
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace micprobe {

using ObjectId = std::uint32_t;
// Every answer is a value or undetermined (nothing): the server refused a query the
// answer needs. Undetermined is not false.
using ObjectIds = std::optional<std::vector<ObjectId>>;
using Pids = std::optional<std::vector<std::int32_t>>;

// What a reader is asked for. Devices are the server's sources (a monitor of a sink has
// no input channels); process objects are its clients, this one's own included.
enum class Selector {
  Devices,
  ProcessObjectList,
  DeviceIsRunningSomewhere,
  ProcessIsRunningInput,
  ProcessIsRunningOutput,
};

// The four property readers. Off the server a replacement only has to give these
// results and failures.
class AudioService {
 public:
  virtual ~AudioService() = default;
  virtual ObjectIds object_ids(Selector selector) = 0;
  virtual std::optional<std::uint32_t> uint32_property(Selector selector, ObjectId object) = 0;
  virtual std::optional<std::int32_t> pid_property(ObjectId object) = 0;
  virtual std::optional<std::uint32_t> input_channel_count(ObjectId device) = 0;
  // Called before each answer: every answer asks the server afresh.
  virtual void begin_answer() {}
};

// Is any input device running? A device that cannot be read never makes the answer
// false: a route can vanish while the devices are listed, and another one may be busy.
inline std::optional<bool> any_input_device_running(AudioService& service) {
  const auto devices = service.object_ids(Selector::Devices);
  if (!devices) return std::nullopt;
  bool undetermined = false;
  for (const ObjectId device : *devices) {
    const auto channels = service.input_channel_count(device);
    if (!channels) {
      undetermined = true;
      continue;
    }
    if (*channels == 0) continue;
    const auto running = service.uint32_property(Selector::DeviceIsRunningSomewhere, device);
    if (!running) {
      undetermined = true;
      continue;
    }
    if (*running > 0) return true;
  }
  if (undetermined) return std::nullopt;
  return false;
}

// The pids of the processes whose input (or output) runs, in the server's order. An
// empty process list, or one whose flags all fail, is undetermined.
inline Pids running_process_ids(AudioService& service, Selector selector) {
  const auto processes = service.object_ids(Selector::ProcessObjectList);
  if (!processes) return std::nullopt;
  bool readable = false;
  std::vector<std::int32_t> pids;
  for (const ObjectId process : *processes) {
    const auto running = service.uint32_property(selector, process);
    if (!running) continue;
    readable = true;
    if (*running == 0) continue;
    const auto pid = service.pid_property(process);
    if (pid && *pid > 0) pids.push_back(*pid);
  }
  if (!readable) return std::nullopt;
  return pids;
}

inline Pids active_input_process_ids(AudioService& service) {
  return running_process_ids(service, Selector::ProcessIsRunningInput);
}
inline Pids active_output_process_ids(AudioService& service) {
  return running_process_ids(service, Selector::ProcessIsRunningOutput);
}

struct CallInputState {
  Pids active_input_pids;
  Pids active_output_pids;
  std::optional<bool> device_active;
  bool mic_live = false;
};

using DeviceProbe = std::function<std::optional<bool>()>;
using PidProbe = std::function<Pids()>;

// While every input device is idle the processes are not enumerated; output is read
// only beside an attributed capture, where it tells a call from a recorder.
inline CallInputState call_input_state(const DeviceProbe& device_probe, const PidProbe& attribution_probe,
                                       const PidProbe& output_probe) {
  CallInputState state;
  state.device_active = device_probe();
  if (state.device_active == false)
    state.active_input_pids = std::vector<std::int32_t>{};
  else
    state.active_input_pids = attribution_probe();
  if (state.active_input_pids)
    state.mic_live = !state.active_input_pids->empty();
  else
    state.mic_live = state.device_active.value_or(false);
  if (state.active_input_pids && !state.active_input_pids->empty()) state.active_output_pids = output_probe();
  return state;
}

inline CallInputState call_input_state(AudioService& service) {
  return call_input_state([&] { return any_input_device_running(service); },
                          [&] { return active_input_process_ids(service); },
                          [&] { return active_output_process_ids(service); });
}

// Keys sorted, compact, one line.
inline std::string snapshot_json(const CallInputState& state) {
  const auto pids = [](const Pids& list) {
    if (!list) return std::string("null");
    std::string text = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string((*list)[i]);
    }
    return text + "]";
  };
  std::string text = "{\"active_input_pids\":" + pids(state.active_input_pids);
  text += ",\"active_output_pids\":" + pids(state.active_output_pids);
  text += ",\"device_active\":";
  text += state.device_active ? (*state.device_active ? "true" : "false") : "null";
  text += ",\"mic_live\":";
  text += state.mic_live ? "true" : "false";
  return text + "}\n";
}

// The answer without a flag: attributed capture when the processes can be read, else
// the devices, else no.
inline bool input_captured(AudioService& service) {
  if (const auto pids = active_input_process_ids(service)) return !pids->empty();
  return any_input_device_running(service).value_or(false);
}

// The readers over libpulse: one context on a loop of this thread, kept between
// answers (a line server does not reconnect for every poll), each query given one
// second. What one answer learns of the server is kept for that answer only.
class PulseAudioService : public AudioService {
 public:
  static constexpr std::chrono::milliseconds query_limit{1000};

  PulseAudioService() : loop_(pa_mainloop_new()) {}
  ~PulseAudioService() override {
    disconnect();
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseAudioService(const PulseAudioService&) = delete;
  PulseAudioService& operator=(const PulseAudioService&) = delete;

  void begin_answer() override {
    sources_.reset();
    clients_.reset();
    source_outputs_.reset();
    sink_inputs_.reset();
  }

  ObjectIds object_ids(Selector selector) override {
    std::vector<ObjectId> ids;
    if (selector == Selector::Devices) {
      const auto* sources = sources_list();
      if (!sources) return std::nullopt;
      for (const auto& s : *sources) ids.push_back(s.index);
      return ids;
    }
    if (selector == Selector::ProcessObjectList) {
      const auto* clients = clients_list();
      if (!clients) return std::nullopt;
      for (const auto& c : *clients) ids.push_back(c.index);
      return ids;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> uint32_property(Selector selector, ObjectId object) override {
    switch (selector) {
      case Selector::DeviceIsRunningSomewhere: {
        const Source* source = find_source(object);
        if (!source) return std::nullopt;
        return source->running ? 1u : 0u;
      }
      case Selector::ProcessIsRunningInput: {
        const auto* outputs = source_outputs_list();
        const auto* sources = sources_list();
        if (!outputs || !sources) return std::nullopt;
        for (const auto& o : *outputs) {
          if (o.client != object || o.corked) continue;
          const Source* source = find_source(o.source);
          if (source && !source->monitor) return 1u;
        }
        return 0u;
      }
      case Selector::ProcessIsRunningOutput: {
        const auto* inputs = sink_inputs_list();
        if (!inputs) return std::nullopt;
        for (const auto& i : *inputs)
          if (i.client == object && !i.corked) return 1u;
        return 0u;
      }
      default:
        return std::nullopt;
    }
  }

  // The pid a client gave of itself: a hint, as any client may say anything.
  std::optional<std::int32_t> pid_property(ObjectId object) override {
    const auto* clients = clients_list();
    if (!clients) return std::nullopt;
    for (const auto& c : *clients)
      if (c.index == object) return c.pid;
    return std::nullopt;
  }

  std::optional<std::uint32_t> input_channel_count(ObjectId device) override {
    const Source* source = find_source(device);
    if (!source) return std::nullopt;
    return source->monitor ? 0u : source->channels;
  }

 private:
  struct Source {
    ObjectId index = 0;
    std::uint32_t channels = 0;
    bool monitor = false;
    bool running = false;
  };
  struct Client {
    ObjectId index = 0;
    std::optional<std::int32_t> pid;
  };
  struct Stream {
    ObjectId client = PA_INVALID_INDEX;
    ObjectId source = PA_INVALID_INDEX;
    bool corked = false;
  };
  template <typename T>
  struct Listing {
    std::vector<T> items;
    bool done = false;
    bool failed = false;
  };
  using Deadline = std::chrono::steady_clock::time_point;

  static Deadline deadline() { return std::chrono::steady_clock::now() + query_limit; }

  // One turn of the loop, waiting no later than `until`; false when the loop broke.
  bool turn(Deadline until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<long long>(0, left.count()))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  void disconnect() {
    if (!context_) return;
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // The context, connected within the limit; a broken one is replaced.
  bool ready() {
    if (!loop_) return false;
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    disconnect();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "micprobe");
    context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "micprobe", properties);
    pa_proplist_free(properties);
    if (!context_) return false;
    // Never start a server of our own: no server means no answer.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      disconnect();
      return false;
    }
    const Deadline until = deadline();
    while (std::chrono::steady_clock::now() < until) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state) || !turn(until)) break;
    }
    disconnect();
    return false;
  }

  // Runs a listing to its end within the limit; cancelled past it.
  template <typename T>
  bool finish(pa_operation* operation, Listing<T>& listing) {
    if (!operation) return false;
    const Deadline until = deadline();
    while (!listing.done && !listing.failed && std::chrono::steady_clock::now() < until)
      if (!turn(until)) break;
    if (!listing.done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!listing.done || listing.failed) disconnect();  // a late reply must not land in a later answer
    return listing.done && !listing.failed;
  }

  // Marks the end or the failure of a listing; true while items are still coming.
  template <typename T>
  static bool step(Listing<T>& listing, int eol) {
    if (eol < 0) listing.failed = true;
    if (eol > 0) listing.done = true;
    return eol == 0;
  }

  const std::vector<Source>* sources_list() {
    if (!sources_)
      sources_ = list<Source>([](pa_context* c, void* user) {
        return pa_context_get_source_info_list(
            c,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto& listing = *static_cast<Listing<Source>*>(data);
              if (!step(listing, eol) || !info) return;
              listing.items.push_back({info->index, info->channel_map.channels,
                                       info->monitor_of_sink != PA_INVALID_INDEX, info->state == PA_SOURCE_RUNNING});
            },
            user);
      });
    return *sources_ ? &**sources_ : nullptr;
  }

  const std::vector<Client>* clients_list() {
    if (!clients_)
      clients_ = list<Client>([](pa_context* c, void* user) {
        return pa_context_get_client_info_list(
            c,
            [](pa_context*, const pa_client_info* info, int eol, void* data) {
              auto& listing = *static_cast<Listing<Client>*>(data);
              if (!step(listing, eol) || !info) return;
              listing.items.push_back({info->index, pid_of(info->proplist)});
            },
            user);
      });
    return *clients_ ? &**clients_ : nullptr;
  }

  const std::vector<Stream>* source_outputs_list() {
    if (!source_outputs_)
      source_outputs_ = list<Stream>([](pa_context* c, void* user) {
        return pa_context_get_source_output_info_list(
            c,
            [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
              auto& listing = *static_cast<Listing<Stream>*>(data);
              if (!step(listing, eol) || !info) return;
              listing.items.push_back({info->client, info->source, info->corked != 0});
            },
            user);
      });
    return *source_outputs_ ? &**source_outputs_ : nullptr;
  }

  const std::vector<Stream>* sink_inputs_list() {
    if (!sink_inputs_)
      sink_inputs_ = list<Stream>([](pa_context* c, void* user) {
        return pa_context_get_sink_input_info_list(
            c,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
              auto& listing = *static_cast<Listing<Stream>*>(data);
              if (!step(listing, eol) || !info) return;
              listing.items.push_back({info->client, PA_INVALID_INDEX, info->corked != 0});
            },
            user);
      });
    return *sink_inputs_ ? &**sink_inputs_ : nullptr;
  }

  template <typename T, typename Start>
  std::optional<std::vector<T>> list(Start start) {
    if (!ready()) return std::nullopt;
    Listing<T> listing;
    if (!finish(start(context_, &listing), listing)) return std::nullopt;
    return std::move(listing.items);
  }

  const Source* find_source(ObjectId index) {
    const auto* sources = sources_list();
    if (!sources) return nullptr;
    for (const auto& s : *sources)
      if (s.index == index) return &s;
    return nullptr;
  }

  // "application.process.id": a decimal int32.
  static std::optional<std::int32_t> pid_of(const pa_proplist* properties) {
    const char* text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Per answer: absent until asked, then the listing or undetermined.
  std::optional<std::optional<std::vector<Source>>> sources_;
  std::optional<std::optional<std::vector<Client>>> clients_;
  std::optional<std::optional<std::vector<Stream>>> source_outputs_;
  std::optional<std::optional<std::vector<Stream>>> sink_inputs_;
};

inline void answer(std::FILE* out, const std::string& line) {
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

// The line server: one answer per request line, flushed; 0 at the end of input, 2 at
// once on a request it does not know (nothing trimmed but the line end).
inline int serve_call_input(AudioService& service, std::FILE* in, std::FILE* out) {
  std::string line;
  for (;;) {
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) return 0;
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    service.begin_answer();
    if (line == "full") {
      answer(out, snapshot_json(call_input_state(service)));
    } else if (line == "device") {
      const auto running = any_input_device_running(service);
      answer(out, running ? (*running ? "1\n" : "0\n") : "unknown\n");
    } else {
      return 2;
    }
    if (c == EOF) return 0;
  }
}

#ifndef MICPROBE_VERSION
#define MICPROBE_VERSION "(built from its source alone)"
#endif

inline constexpr int usage_status = 64;
inline constexpr const char* usage_line =
    "usage: pellum-micprobe [--serve-call-input | --device-input-active | --call-input-state | --active-input-pids]\n";
inline constexpr std::string_view mode_flags[] = {"--serve-call-input", "--device-input-active", "--call-input-state",
                                                  "--active-input-pids"};

// --help and --version answer; a switch this program does not know is refused, never
// answered as the default question.
inline std::optional<int> switch_answer(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const char* unknown = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_line, out);
      std::fputs("Answers whether audio input is being captured now (1 or 0), and by which processes; never reads a "
                 "sample.\n",
                 out);
      return 0;
    }
    if (arg == "--version") {
      std::fputs("pellum-micprobe " MICPROBE_VERSION "\n", out);
      return 0;
    }
    const bool known = std::find(std::begin(mode_flags), std::end(mode_flags), arg) != std::end(mode_flags);
    if (!known && arg.starts_with("-") && unknown == nullptr) unknown = argv[i];
  }
  if (unknown == nullptr) return std::nullopt;
  std::fprintf(err, "micprobe: unknown option %s\n%s", unknown, usage_line);
  return usage_status;
}

inline int run(int argc, char** argv, AudioService& service) {
  if (const auto answered = switch_answer(argc, argv, stdout, stderr)) return *answered;
  const auto has = [&](std::string_view flag) {
    for (int i = 1; i < argc; ++i)
      if (flag == argv[i]) return true;
    return false;
  };
  if (has("--serve-call-input")) return serve_call_input(service, stdin, stdout);
  service.begin_answer();
  if (has("--device-input-active")) {
    const auto running = any_input_device_running(service);
    if (!running) return 2;
    answer(stdout, *running ? "1\n" : "0\n");
    return 0;
  }
  if (has("--call-input-state")) {
    answer(stdout, snapshot_json(call_input_state(service)));
    return 0;
  }
  if (has("--active-input-pids")) {
    const auto pids = active_input_process_ids(service);
    if (!pids) return 2;
    std::string lines;
    for (const auto pid : *pids) lines += std::to_string(pid) + "\n";
    answer(stdout, lines);
    return 0;
  }
  answer(stdout, input_captured(service) ? "1\n" : "0\n");
  return 0;
}

}  // namespace micprobe

#ifndef MICPROBE_LIBRARY
int main(int argc, char** argv) {
  micprobe::PulseAudioService service;
  return micprobe::run(argc, argv, service);
}
#endif

// sysrec: records the default output's monitor and one microphone into two float WAV
// stems and an audio-only movie, reporting every step as lines on standard output; the
// microphone is silence while the file given as --mute-file is there.
// Modes: four self-tests, the microphone inventory, and recording. SIGTERM stops a
// recording; SIGUSR1 injects a test interruption only when the test switch is given.
// --help and --version answer; any other switch it does not know is refused (status 64),
// never taken as the movie's name.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "events.hpp"
#include "recorder.hpp"
#include "self_tests.hpp"

namespace {

using namespace orvane::sysrec;

void say(const std::string& line) { (void)!::write(2, line.data(), line.size()); }

[[noreturn]] void finish(int status) { ::_exit(status); }

int list_microphones_mode() {
  auto names = list_microphones();
  if (!names) {
    say("failed to list microphones: " + names.error().text() + "\n");
    return 1;
  }
  Event inventory;
  inventory["devices"] = *names;
  const auto text = event_text(inventory);
  if (text.empty()) {
    say("failed to serialize microphone inventory: invalid text in a device name\n");
    return 1;
  }
  (void)!::write(1, text.data(), text.size());
  (void)!::write(1, "\n", 1);
  return 0;
}

constexpr std::string_view usage_line =
    "usage: sysrec <output.mov> [--microphone-name <exact name>] [--mute-file <path>]\n";
constexpr std::string_view usage_text =
    "usage: sysrec <output.mov> [--microphone-name <exact name>] [--mute-file <path>]\n"
    "       sysrec --list-microphones\n"
    "Records the default output's monitor and a microphone into two WAV stems and a movie,\n"
    "reporting each step as a line on standard output; SIGTERM stops the recording.\n";
constexpr int usage_status = 64;

// The switches a recording takes, and whether each takes the argument after it (which
// may be any text, even one that looks like a switch).
struct RecordingSwitch {
  std::string_view name;
  bool takes_value;
};
constexpr RecordingSwitch recording_switches[] = {
    {"--microphone-name", true}, {"--mute-file", true}, {"--enable-recovery-test-signal", false}};

// The answer to a command line that is not a recording: help, the version, or a switch
// this program does not know (a mode's switch among other arguments included); none for
// a recording's command line.
std::optional<int> switch_answer(const std::vector<std::string>& args) {
  std::optional<std::string_view> unknown;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      (void)!::write(1, usage_text.data(), usage_text.size());
      return 0;
    }
    if (arg == "--version") {
      const std::string version = "sysrec " SYSREC_VERSION "\n";
      (void)!::write(1, version.data(), version.size());
      return 0;
    }
    const auto known = std::ranges::find(recording_switches, arg, &RecordingSwitch::name);
    if (i > 0 && known != std::end(recording_switches)) {
      if (known->takes_value) ++i;
      continue;
    }
    if (arg.starts_with("-") && !unknown) unknown = arg;
  }
  if (!unknown) return std::nullopt;
  say(fmt::format("sysrec: unknown option {}\n", *unknown));
  say(std::string(usage_line));
  return usage_status;
}

struct RecordingArgs {
  std::filesystem::path output;
  std::optional<std::string> microphone;
  std::optional<std::filesystem::path> mute_file;
  bool test_signal = false;
};

RecordingArgs parse_recording(const std::vector<std::string>& args) {
  RecordingArgs parsed;
  parsed.output = std::filesystem::absolute(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--microphone-name" && !parsed.microphone) {
      if (i + 1 < args.size()) parsed.microphone = args[i + 1];
      break;
    }
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--enable-recovery-test-signal") parsed.test_signal = true;
    if (args[i] == "--mute-file" && i + 1 < args.size() && !parsed.mute_file) parsed.mute_file = args[i + 1];
  }
  return parsed;
}

int record(const RecordingArgs& args) {
  // SIGPIPE ignored: a closed standard output is noticed as EPIPE and stops the run.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so only the signal thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (args.test_signal) sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  static NativeCallRecorder* recorder =
      new NativeCallRecorder({args.output, args.microphone, args.mute_file, [](int status) { finish(status); }});
  std::thread([set] {
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == SIGTERM) recorder->stop_async();
      if (signal == SIGUSR1) std::thread([] { recorder->injectTestInterruption(); }).detach();
    }
  }).detach();

  if (auto started = recorder->start(); !started) {
    say("start failed: " + started.error().message + "\n");
    finish(1);
  }
  // The run lives on in its threads until finalization ends the process.
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1) {
    const auto& only = args[0];
    if (only == "--self-test-capture-lifecycle") return runCaptureLifecycleSelfTest() ? 0 : 1;
    if (only == "--self-test-pcm-decoder") return runPCMDecoderSelfTest() ? 0 : 1;
    if (only == "--self-test-stop-events") return runStopEventsSelfTest() ? 0 : 1;
    if (only == "--self-test-capture-recovery") return runCaptureRecoverySelfTest() ? 0 : 1;
    if (only == "--list-microphones") return list_microphones_mode();
  }
  if (args.empty()) {
    say(std::string(usage_line));
    return 1;
  }
  // A switch is never a movie's name: asked for help, the usage; anything unknown, a refusal.
  if (const auto asked = switch_answer(args)) return *asked;
  return record(parse_recording(args));
}

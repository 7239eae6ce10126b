// sysrec: records the default output's monitor and one microphone into two float WAV
// stems and an audio-only movie, reporting every step as lines on standard output; the
// microphone is silence while the file given as --mute-file is there.
// Modes: four self-tests, the microphone inventory, and recording. SIGTERM stops a
// recording; SIGUSR1 injects a test interruption only when the test switch is given.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    say("usage: sysrec <output.mov> [--microphone-name <exact name>] [--mute-file <path>]\n");
    return 1;
  }
  return record(parse_recording(args));
}

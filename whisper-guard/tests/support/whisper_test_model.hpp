// Test and benchmark support: random-weight Whisper models written by
// scripts/make-whisper-test-model, run as a child process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::test_support {

struct WhisperTestModel {
  std::string preset = "test";  // "test", or the released sizes "tiny", "base", "small"
  bool multilingual = false;
  int seed = 0;
  bool all_f32 = false;  // ftype 0, which whisper.cpp cannot run: for refusal tests
  // Tokens of text context. Decoding stops at half of it per window, and a random model's
  // noise runs to that end at every fallback temperature: a short one decodes quickly.
  int text_ctx = 448;
};

// Writes the model to `out`; the error tells why not. The generator's own
// messages go to our stderr, where the test log keeps them.
inline std::expected<void, std::string> make_whisper_test_model(
    const std::filesystem::path& out, const WhisperTestModel& model,
    std::chrono::seconds budget = std::chrono::seconds(300)) {
  std::vector<std::string> args = {PELLUM_PYTHON3, PELLUM_MAKE_WHISPER_MODEL, "--preset", model.preset,
                                   "--seed", std::to_string(model.seed)};
  if (model.multilingual) args.push_back("--multilingual");
  if (model.all_f32) args.push_back("--f32");
  args.insert(args.end(), {"--text-ctx", std::to_string(model.text_ctx)});
  args.insert(args.end(), {"--", out.string()});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
    return std::unexpected("cannot start " + args[0] + ": " + std::strerror(err));

  const auto deadline = std::chrono::steady_clock::now() + budget;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::unexpected("the model generator ran past its time budget");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done < 0) return std::unexpected(std::string("cannot wait for the model generator: ") + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("the model generator failed (wait status " + std::to_string(status) + ")");
  return {};
}

}  // namespace orvane::test_support

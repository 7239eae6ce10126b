// Runs a program found on PATH with the bench's own environment and waits for it: the
// benches make their fixtures (speech, tones, encodes) with espeak-ng, sox and ffmpeg,
// and time baseline programs (ripgrep) with their output sent to a file or /dev/null.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orvane::bench {

// The program's exit status, or -1 when it could not start or ended by a signal. With
// `stdout_path`, its standard output is written there (truncated) instead of ours.
inline int run_program(std::vector<std::string> argv, const char* stdout_path = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path != nullptr)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::bench

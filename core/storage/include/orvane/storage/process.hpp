// Starting programs: a worker that outlives its starter (a command hands it work and
// does not wait), and children this process keeps, on pipes or on a terminal of their
// own. Every child starts with an empty signal mask, every signal at its default
// action and no descriptor of ours but the streams it was given (and the one it was
// handed); why its exec failed comes back as the spawn's error, never as an exit status.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::storage::process {

// The provider key variables (config::known_provider_key_variables) a child is given on
// purpose. Every child starts without any of them, whatever environment its starter
// hands in, but for these: Pellum's own processing worker, which reads the keys as
// Pellum does, takes `every`; a program run in a mode that authenticates with one key
// names it.
struct KeyHandover {
  bool every = false;
  std::vector<std::string> named{};

  static KeyHandover all() { return {true, {}}; }
  static KeyHandover only(std::vector<std::string> names) { return {false, std::move(names)}; }
};

// `envp` ("NAME=value") without the provider key variables `handed` does not give on:
// the environment every child of this process is started with.
std::vector<std::string> child_environment(const std::vector<std::string>& envp, const KeyHandover& handed = {});

// Starts `argv` (argv[0] is the program's path) with the environment `envp`
// ("NAME=value") detached: in a session of its own that it does not lead, so the
// terminal's Ctrl-C and hang-up never reach it and it can never take a controlling
// terminal; the default action of every signal (ignored ones too), an empty signal
// mask, its standard streams on /dev/null and no descriptor of ours. No child of ours,
// so nothing is left to reap; an error only when it could not be started (exec's own).
std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& envp, const KeyHandover& keys = {});

// Which standard streams of a kept child are pipes to us; the others are the null
// device.
struct Streams {
  bool in = false;
  bool out = false;
  bool err = false;
};

// A child this process keeps and reaps itself, and our ends of its pipes.
struct KeptChild {
  pid_t pid = -1;
  base::util::UniqueFd in;   // written by us, read by the child
  base::util::UniqueFd out;  // the child's standard output
  base::util::UniqueFd err;  // the child's standard error
};

// A descriptor of ours a kept child takes at the number `as` (3 or above), as a worker
// takes its end of a socket pair.
struct Handed {
  base::util::UniqueFd fd{-1};
  int as = -1;
};

// Starts `argv` (argv[0] is the program's path, not searched) with `envp`
// ("NAME=value") in `working_directory` (empty: ours), leading a process group of its
// own, so a signal to the group reaches what it starts too. A `handed` descriptor is
// the child's at its number; ours is closed when this returns, started or not, so our
// end of a pair reads end-of-file once the child is gone.
std::expected<KeptChild, IoError> spawn_kept(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& envp,
                                             const std::filesystem::path& working_directory, Streams streams,
                                             Handed handed = {}, const KeyHandover& keys = {});

// This process's environment as "NAME=value" entries, for a child that inherits it
// (less the provider keys, which every start leaves out).
std::vector<std::string> own_environment();

// A new pseudo-terminal of `rows` by `cols`: the side we read and write, and the
// terminal side a child takes.
struct Pty {
  base::util::UniqueFd master;
  base::util::UniqueFd terminal;
};
std::expected<Pty, IoError> open_pty(unsigned short rows, unsigned short cols);

// Starts `argv` as `spawn_kept` does, on `pty`'s terminal side: its three standard
// streams and its controlling terminal, in a session of its own. Our copy of the
// terminal side is closed once the child has it, so the master reads end-of-file when
// the child and what it started are gone.
std::expected<pid_t, IoError> spawn_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                                           const std::filesystem::path& working_directory, Pty& pty);

// The starters platform's opener and speech worker transport take handed in (platform
// sits below storage): a kept child on null streams, with our environment for the
// opener, whose bare program name is looked for in our PATH as a bounded run's is; with
// no environment and `fd` handed at `as` for the worker (ours is closed, started or
// not). Its pid, for the caller to reap, or the errno of why it did not start.
std::expected<pid_t, int> start_opener(const std::vector<std::string>& argv);
std::expected<pid_t, int> start_worker(const std::vector<std::string>& argv, int fd, int as);

}  // namespace orvane::storage::process

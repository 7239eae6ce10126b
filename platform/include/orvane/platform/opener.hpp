// Handing a web address or a file to the desktop's default application: `xdg-open`
// with the one argument, started and never waited for; a thread of its own reaps it,
// so no opener is left behind as a zombie however long the program runs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/errors.hpp"

namespace orvane::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the opener on `target`: an absolute path, an http(s) address or a mail or
  // telephone link; anything else (a word that would read as an option, to begin
  // with) is refused unstarted.
  // Success means started, not opened.
  virtual std::expected<void, PlatformError> open(const std::string& target) = 0;
};

// Starts `argv` (argv[0] a program's path, or a bare name looked up in PATH) as a
// child of ours: its pid, which the opener reaps, or the errno of why it did not start.
// Processes are started a layer above this one, so whoever builds an opener hands one
// in (storage::process::start_opener: this process's environment, null streams, an
// empty signal mask and every signal's default action).
using StartProgram = std::function<std::expected<pid_t, int>(const std::vector<std::string>& argv)>;

// `program` is handed to `start` as argv[0]. Without `start`, every open is an error.
std::unique_ptr<Opener> desktop_opener(StartProgram start, std::string program = "xdg-open");

// Whether `target` is something an opener may be given.
bool openable_target(const std::string& target);

}  // namespace orvane::platform

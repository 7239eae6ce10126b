// Handing a web address or a file to the desktop's default application: `xdg-open`
// with the one argument, started and never waited for; a thread of its own reaps it,
// so no opener is left behind as a zombie however long the program runs.
#pragma once

#include <expected>
#include <memory>
#include <string>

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

// `program` is looked up in PATH when it has no slash. The child inherits the
// environment and the standard streams, with an empty signal mask and every signal's
// default action.
std::unique_ptr<Opener> desktop_opener(std::string program = "xdg-open");

// Whether `target` is something an opener may be given.
bool openable_target(const std::string& target);

}  // namespace orvane::platform

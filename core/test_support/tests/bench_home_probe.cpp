// A bench in miniature: it writes the step log as the engines' benches do, reads the
// data directory as they do, and forks a child that ends as a bench's measured child
// does. It prints its HOME, then whether the log is there.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"

int main() {
  orvane::base::logging::log_step("probe", "", 0, nlohmann::json::object());
  const pid_t child = ::fork();
  if (child == 0) std::exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const char* home = std::getenv("HOME");
  std::printf("%s\n%s\n", home != nullptr ? home : "",
              std::filesystem::exists(orvane::base::logging::log_path()) ? "logged" : "not logged");
  return 0;
}

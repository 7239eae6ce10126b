// pellum-apple-speech-worker: serves one speech request on the socket its client
// started it with, then exits (0 done, 70 start-up failed, 71 protocol violation, 72
// connection lost). Started by Pellum it takes no arguments and prints nothing; asked
// for --help or --version it answers them, and any other argument is refused (64).
#include <cstdio>
#include <string>
#include <string_view>

#include "service.hpp"

namespace {

constexpr int usage_status = 64;
constexpr const char* usage_line = "usage: pellum-apple-speech-worker (started by Pellum, with no arguments)\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return orvane::speech_worker::run_service_main();
  std::string given;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_line, stdout);
      std::fputs("Serves one speech request on the socket Pellum hands it, then exits.\n", stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs("pellum-apple-speech-worker " SPEECH_WORKER_VERSION "\n", stdout);
      return 0;
    }
    given += " " + std::string(arg);
  }
  std::fprintf(stderr, "speech worker: it takes no arguments, and was given%s\n%s", given.c_str(), usage_line);
  return usage_status;
}

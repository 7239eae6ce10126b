// The `pellum` command-line program. Its command tree arrives with the command-line
// subsystem; until then it reports honestly what this build contains.
#include <fmt/core.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    fmt::print("pellum 0.1.0\n");
    return 0;
  }
  fmt::print(
      "pellum 0.1.0\n"
      "This build holds the configuration store (paths, loading, saving, start-up\n"
      "migrations, every configuration section), the step log, user-facing errors and\n"
      "interface-language catalogues. Recording, transcription and the command tree\n"
      "are not built yet.\n");
  return 0;
}

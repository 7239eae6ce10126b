// A program that links ggml as every decoding program does. OpenMP reports the waiting it
// settled on at load (on standard error, when asked with OMP_DISPLAY_ENV); the probe
// prints the OMP_WAIT_POLICY its environment holds, which is what the programs it starts
// inherit ("-" when there is none).
#include <ggml-backend.h>

#include <cstdio>
#include <cstring>

extern char** environ;

int main() {
  // A call into ggml keeps the library, and OpenMP with it, among those loaded.
  if (ggml_backend_dev_count() == 0) return 1;
  const char* inherited = "-";
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) == 0) inherited = *e + 16;
  std::printf("children %s\n", inherited);
  return 0;
}

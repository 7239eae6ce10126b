// The engines' waiting mode, settled before any library of the program starts.
//
// ggml runs its threads under OpenMP (libgomp), and meets a barrier after every node of
// a graph. libgomp's default waits there by spinning for ~300,000 rounds before it
// sleeps, so on a busy machine the waiting threads burn the time slices the one thread
// still working needs, and a decode collapses instead of slowing down. libgomp reads
// OMP_WAIT_POLICY once, in its load-time constructor, before main() of any program that
// links it, so a setenv in main() comes too late; a pre-initialiser is too early, as libc
// takes up the original environment block after it.
//
// So this file, linked into every program that links ggml, gives the program its own
// getenv: the executable's definition comes first in every library's symbol lookup,
// libgomp's constructor included. It answers from the environment as libc's does, and
// answers "passive" for OMP_WAIT_POLICY when the user chose no waiting themselves
// (neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT set; their other OMP_* settings stay in
// force). The environment itself is never changed, so the programs this one starts
// inherit the user's environment as it is, and nothing costs a second start.
#include <cstring>

extern char** environ;

namespace {

const char* lookup(const char* name) {
  if (name == nullptr || environ == nullptr) return nullptr;
  const std::size_t n = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

char passive[] = "passive";

}  // namespace

extern "C" [[gnu::visibility("default"), gnu::used]] char* getenv(const char* name) {
  const char* value = lookup(name);
  if (value == nullptr && name != nullptr && std::strcmp(name, "OMP_WAIT_POLICY") == 0 &&
      lookup("GOMP_SPINCOUNT") == nullptr)
    return passive;
  return const_cast<char*>(value);
}

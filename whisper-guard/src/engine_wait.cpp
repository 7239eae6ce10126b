// The engines' waiting mode, settled before any library of the program starts.
//
// ggml runs its threads under OpenMP (libgomp), and meets a barrier after every node of
// a graph. libgomp's default waits there by spinning for ~300,000 rounds before it
// sleeps, so on a busy machine the waiting threads burn the time slices the one thread
// still working needs, and a decode collapses instead of slowing down. libgomp reads
// OMP_WAIT_POLICY once, in its load-time constructor, before main() of any program
// that links it, so a setenv in main() comes too late. Setting it in a pre-initialiser
// is too early instead: libc has not yet taken up the environment, and takes the
// original block afterwards.
//
// So this file, linked into every program that links ggml, re-executes the program
// once, from its pre-initialiser (before any library constructor has run), with
// OMP_WAIT_POLICY=passive added, when libgomp is among the loaded libraries and the
// user did not choose the waiting themselves (OMP_WAIT_POLICY or GOMP_SPINCOUNT set;
// their other OMP_* settings are untouched and stay in force). The re-executed program
// costs one more start of the dynamic loader. The process keeps its pid and, restored
// from the marker, its name (the kernel would name it "exe" after /proc/self/exe, and
// ps, top and pgrep show that name). Once the libraries have started, the program's own
// initialiser takes the added variables out again, so the programs it starts inherit
// the user's environment as it was.
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* policy_name = "OMP_WAIT_POLICY";
constexpr const char* spin_name = "GOMP_SPINCOUNT";
// Tells the re-executed program that the policy is ours, not the user's, and carries
// the process name (at most 15 bytes) the program started with.
constexpr const char* marker_name = "ORVANE_ENGINE_WAIT_SET";
char policy_entry[] = "OMP_WAIT_POLICY=passive";
char marker_entry[sizeof "ORVANE_ENGINE_WAIT_SET=" + 16] = "ORVANE_ENGINE_WAIT_SET=";

bool names(const char* entry, const char* name) {
  const std::size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

const char* value_of(char** envp, const char* name) {
  for (char** e = envp; *e != nullptr; ++e)
    if (names(*e, name)) return *e + std::strlen(name) + 1;
  return nullptr;
}

bool waiting_already_chosen(char** envp) {
  for (char** e = envp; *e != nullptr; ++e)
    if (names(*e, policy_name) || names(*e, spin_name) || names(*e, marker_name)) return true;
  return false;
}

int names_libgomp(dl_phdr_info* info, std::size_t, void*) {
  const char* path = info->dlpi_name;
  if (path == nullptr) return 0;
  const char* slash = std::strrchr(path, '/');
  return std::strncmp(slash != nullptr ? slash + 1 : path, "libgomp.so", 10) == 0 ? 1 : 0;
}

// Runs before libc and every other library are initialised: only system calls and
// pure string functions here, and the environment comes from the argument.
void reexec_with_passive_wait(int, char** argv, char** envp) {
  if (argv == nullptr || argv[0] == nullptr || envp == nullptr) return;
  if (const char* name = value_of(envp, marker_name)) {
    if (*name != '\0') (void)prctl(PR_SET_NAME, name, 0, 0, 0);
    return;
  }
  // Not for a privileged start, and not when the dynamic loader itself was run as the
  // program (no interpreter base): /proc/self/exe would name the loader, not us.
  if (getauxval(AT_SECURE) != 0 || getauxval(AT_BASE) == 0) return;
  if (waiting_already_chosen(envp)) return;
  // A program the linker left without OpenMP has nothing to settle.
  if (dl_iterate_phdr(names_libgomp, nullptr) == 0) return;
  std::size_t count = 0;
  while (envp[count] != nullptr) ++count;
  const std::size_t bytes = (count + 3) * sizeof(char*);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  char name[16] = {};
  if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
  std::memcpy(marker_entry + std::strlen(marker_entry), name, strnlen(name, 15));
  auto** env = static_cast<char**>(block);
  std::memcpy(env, envp, count * sizeof(char*));
  env[count] = policy_entry;
  env[count + 1] = marker_entry;
  env[count + 2] = nullptr;
  execve("/proc/self/exe", argv, env);
  // Not re-executed (no /proc, an environment at its size limit): the program runs on
  // with the library's default waiting.
  munmap(block, bytes);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*reexec_entry)(int, char**, char**) = reexec_with_passive_wait;

// A program's own initialisers run after those of every library it links.
[[gnu::constructor]] void restore_user_environment() {
  if (std::getenv(marker_name) == nullptr) return;
  unsetenv(marker_name);
  unsetenv(policy_name);
}

}  // namespace

// A program that links ggml as every decoding program does, and prints what its waiting
// step left behind: the OMP_WAIT_POLICY it was started with (its initial environment,
// which is what OpenMP read at load), the one it runs with now, the step's marker, and
// its pid and its process name. "-" for a variable that is not there.
#include <ggml-backend.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string started_with(std::string_view name) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view rest(block);
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find('\0'));
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
  }
  return "-";
}

const char* now(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "-";
}

}  // namespace

int main() {
  // A call into ggml keeps the library, and OpenMP with it, among those loaded.
  if (ggml_backend_dev_count() == 0) return 1;
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::printf("started %s\nnow %s\nmarker %s\npid %d\nname %s\n", started_with("OMP_WAIT_POLICY").c_str(),
              now("OMP_WAIT_POLICY"), now("ORVANE_ENGINE_WAIT_SET"), static_cast<int>(getpid()), name.c_str());
  return 0;
}

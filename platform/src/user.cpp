#include "orvane/platform/user.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvane::platform {

std::optional<std::filesystem::path> account_home_dir() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
  }
}

std::optional<std::string> preferred_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    // LANGUAGE is a colon-separated priority list; the first entry wins.
    if (auto colon = tag.find(':'); colon != std::string::npos) tag.resize(colon);
    // "pt_BR.UTF-8@euro" -> "pt-BR"
    if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
    for (char& c : tag)
      if (c == '_') c = '-';
    if (tag == "C" || tag == "POSIX") return std::nullopt;
    if (tag.empty()) continue;
    return tag;
  }
  return std::nullopt;
}

bool fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::platform

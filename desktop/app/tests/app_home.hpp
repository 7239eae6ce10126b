// The desktop programs run for real in a home of their own: a fresh folder as HOME, an
// environment built per run (nothing inherited but PATH), standard output and error
// captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/env.hpp"

namespace orvane::desktop_app::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AppHome {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data() const { return root() / ".pellum"; }
  std::filesystem::path config() const { return data() / "config.toml"; }

  // `argv` includes the program name; a variable mapped to nullopt is left unset
  // (HOME included, which is otherwise this home).
  Outcome run(const char* binary, const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env = {}) const {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(err[0]);
      std::map<std::string, std::optional<std::string>> vars = {
          {"HOME", root().string()},
          {"PATH", "/usr/bin:/bin"},
          {"XDG_CONFIG_HOME", (root() / ".config").string()},
          {"XDG_DATA_HOME", (root() / ".local/share").string()},
          {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : ""},
          {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                           ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                           : std::nullopt},
          {"SPDLOG_LEVEL", "off"},
      };
      if (const char* display = std::getenv("DISPLAY")) vars["DISPLAY"] = display;
      for (const auto& [name, value] : env) vars[name] = value;
      std::vector<std::string> entries;
      for (const auto& [name, value] : vars)
        if (value) entries.push_back(name + "=" + *value);
      std::vector<char*> envp;
      for (auto& entry : entries) envp.push_back(entry.data());
      envp.push_back(nullptr);
      std::vector<std::string> args = argv;
      std::vector<char*> raw;
      for (auto& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execve(binary, raw.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome result;
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
  }

 private:
  orvane::testing::TempDir dir_;
};

}  // namespace orvane::desktop_app::testing

// One running desktop program per data directory: the first start holds a lock and a
// Unix socket (0600) there; a later start hands its arguments over the socket and
// exits. Both ends check the other's user with SO_PEERCRED.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/desktop_shell/shell_error.hpp"

namespace orvane::desktop_shell {

class InstanceSocket {
 public:
  using OnStart = std::function<void(std::vector<std::string> arguments)>;

  // "pellum-app.sock" and its lock "pellum-app.lock" in `dir`.
  static std::filesystem::path socket_path(const std::filesystem::path& dir);

  // The first start's socket, its accepting thread calling `on_start` for each later
  // start; or, when another start holds it, nullptr after `arguments` were handed to
  // it. Fails when neither can be done.
  static std::expected<std::unique_ptr<InstanceSocket>, ShellError> take(const std::filesystem::path& dir,
                                                                         const std::vector<std::string>& arguments,
                                                                         OnStart on_start);

  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Stops accepting, removes the socket and drops the lock: before the program
  // executes itself again, so the new copy becomes the first start rather than
  // forwarding to this dying one.
  void release();

 private:
  struct State;
  explicit InstanceSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::desktop_shell

// The worker's connection protocol: a request uploaded in numbered chunks, processed,
// and downloaded in pieces, every reply carrying the process's nonce and whether the
// exchange is over. One request per process: the first accepted "begin" claims it.
//
// On Linux the platform's service loop is a loop over the one socket the client
// started the worker with; its connection is refused unless the peer is the parent, of
// the same user.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/xpc_transport/connection.hpp"

namespace orvane::speech_worker {

using xpc_transport::Dictionary;

inline constexpr std::size_t nonce_bytes = 16;
inline constexpr std::size_t piece_bytes = 61'440;
inline constexpr std::size_t max_frame_bytes = 38'404'108;
inline constexpr std::size_t max_response_bytes = 4'194'304;

// Exit statuses of the worker.
inline constexpr int exit_done = 0;
inline constexpr int exit_startup_failed = 70;
inline constexpr int exit_protocol_violation = 71;
inline constexpr int exit_connection_lost = 72;

enum class Command { begin, chunk, finish, pull, abort, none };

// By exact, case-sensitive match of "command".
Command recognise(const Dictionary& request);

// The frame's processing: the response, or a rejection whose text stays here.
using FrameProcessor = std::function<std::expected<std::string, std::string>(std::string_view)>;

class ConnectionState {
 public:
  enum class Phase { Idle, Receiving, Processing, Ready, Terminal };

  ConnectionState() = default;
  ~ConnectionState();
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  Phase phase();
  // One recognised command under the lock: the reply ("ok", and "length" or "data"), or
  // none for no command.
  std::optional<Dictionary> apply_command(Command command, const Dictionary& request, const FrameProcessor& process);

 private:
  void release();

  std::mutex lock_;
  Phase phase_ = Phase::Idle;
  std::uint64_t next_sequence_ = 0;
  std::string frame_;
  std::uint64_t cursor_ = 0;
  std::string response_;
};

// One peer connection's state and flags.
struct Connection {
  ConnectionState state;
  std::atomic<bool> owner{false};
  std::atomic<bool> refused{false};
};

// What one event leads to, in this order: the reply sent, then the process's exit or
// the connection's cancellation.
struct Outcome {
  std::optional<Dictionary> reply;
  std::optional<int> exit_status;
  bool cancel = false;
};

class Service {
 public:
  Service(std::string nonce, FrameProcessor process);
  // `event` is a message, or none for the platform's report that the connection ended
  // or failed.
  Outcome handle_event(Connection& connection, const std::optional<Dictionary>& event);

 private:
  Dictionary reply(bool ok, bool terminal) const;

  const std::string nonce_;
  FrameProcessor process_;
  std::atomic<bool> begun_{false};
};

// The frame processing of a real worker (process_request_frame with the native bridge).
FrameProcessor native_processor();

// Serves the one connection on `fd` until the request is over; the exit status.
int serve_connection(int fd, Service& service);

// The process: ceilings, nonce, then the connection on the transport's descriptor.
int run_service_main();

}  // namespace orvane::speech_worker

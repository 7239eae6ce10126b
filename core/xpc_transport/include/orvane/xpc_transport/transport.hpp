// The client side both signed worker services share (the graph worker, the speech
// worker): one session per client in the whole process, a peer pinned by its code
// signature, every reply bound to one service process by its nonce, one deadline for
// every wait, and a terminal settlement that waits for the service to exit. A session
// that cannot confirm that exit disables its client until the program restarts: the
// service may still hold the user's data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/xpc_transport/connection.hpp"
#include "orvane/xpc_transport/xpc_error.hpp"

namespace orvane::xpc_transport {

// The monotonic clock that every deadline of a session is a point on.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr std::size_t chunk_bytes = 61'440;
inline constexpr std::size_t nonce_bytes = 16;

// Per client, for the whole process.
struct ClientGate {
  std::mutex admission;
  std::atomic<bool> restart_required{false};
};

// Tries the client's lock, then every 2 ms until the deadline; the guard is held for the
// whole session.
std::expected<std::unique_lock<std::mutex>, XpcError> admit_parent_request(std::string_view label,
                                                                           ClientGate& gate, Deadline deadline);

// `identifier "…" and cdhash H"…"`, and the team anchor when `require_team`.
std::string code_signing_requirement(std::string_view identifier, const CodeHash& code_hash, bool require_team);

std::expected<void, XpcError> set_peer_requirement(Connection& connection, const char* requirement);

// The shared serial queue every connection and reply handler runs on; created on first
// use, kept for the life of the process.
CallbackQueue* callback_queue();

// One unbounded channel of exit notices; notices for a transport already gone drop.
class ExitNotices {
 public:
  void send();
  // Waits for one notice until the deadline.
  bool wait_until(Deadline deadline);
  void close();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// The one-slot channel of a request's reply.
class ReplySlot {
 public:
  // False when the slot is taken or the waiter gave up; the caller then drops `reply`.
  bool try_put(Object& reply);
  std::optional<Object> wait_until(Deadline deadline);

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::optional<Object> value_;
  bool abandoned_ = false;
};

void on_connection_event(const std::shared_ptr<std::atomic<bool>>& ended, const std::shared_ptr<ExitNotices>& exits,
                         const Object& event);
void on_reply(const std::shared_ptr<ReplySlot>& slot, Object reply);

// One open client connection.
class XpcTransport {
 public:
  XpcTransport(std::string_view label, std::unique_ptr<Connection> connection, std::shared_ptr<ExitNotices> exits,
               std::shared_ptr<std::atomic<bool>> ended);
  ~XpcTransport();
  XpcTransport(const XpcTransport&) = delete;
  XpcTransport& operator=(const XpcTransport&) = delete;

  bool ended() const { return ended_->load(); }
  bool terminal() const { return terminal_.load(); }
  Connection& connection() { return *connection_; }

 private:
  friend std::expected<Dictionary, XpcError> send_request(XpcTransport&, Dictionary&, Deadline);
  friend std::expected<void, XpcError> settle_terminal(XpcTransport&, bool, Deadline);

  std::shared_ptr<ExitNotices> exits_;
  std::string label_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::unique_ptr<Connection> connection_;
  std::mutex nonce_lock_;
  bool nonce_known_ = false;
  std::string service_nonce_;
  std::atomic<bool> terminal_{false};
};

// Sends `request` (adding the service nonce once known) and waits for its reply.
std::expected<Dictionary, XpcError> send_request(XpcTransport& transport, Dictionary& request, Deadline deadline);

// After the last reply: asks an unfinished service to abort when `abort`, then waits
// for its exit.
std::expected<void, XpcError> settle_terminal(XpcTransport& transport, bool abort, Deadline deadline);

// ---- A client session --------------------------------------------------------------

// The platform's check that the running application sealed the service bundle.
using BundleValidation = std::int32_t (*)(const char* bundle_path, const char* executable_path,
                                          const std::uint8_t* cdhash, std::size_t cdhash_len);

// What differs between the clients: names, wording and budgets.
struct ClientSpec {
  std::string_view label;              // "policy graph"
  std::string_view service_name;       // "com.pellum.graph-worker"
  std::string_view bundle_path_name;   // "graph worker authority bundle path"
  std::string_view unsealed;           // "the application bundle did not seal the graph worker authority"
  std::string_view busy;               // "policy graph XPC service is busy with another projection"
  std::uint64_t input_budget = 0;
  std::uint64_t response_budget = 0;
  // The speech worker never answers with nothing; the graph worker may.
  std::uint64_t min_response_bytes = 0;
  BundleValidation validate_bundle = nullptr;
};

struct ServiceAuthority {
  std::filesystem::path bundle_path;
  CodeHash code_hash{};
  bool require_team = true;
};

// The input as the session reads it: up to the span's length, 0 at the end.
using InputReader = std::function<std::expected<std::size_t, IoError>(std::span<char>)>;

// One whole session: admission, proof of the bundle, connection, handshake, input in
// chunks, the response in pulls, settlement. The response bytes or the failure.
std::expected<std::string, XpcError> run_client_session(const ClientSpec& spec, ClientGate& gate,
                                                        const ServiceAuthority& authority, const InputReader& input,
                                                        std::chrono::nanoseconds budget, ServiceHost& host);

}  // namespace orvane::xpc_transport

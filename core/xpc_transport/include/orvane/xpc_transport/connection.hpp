// What the authenticated transport needs of the platform: message dictionaries, one
// connection to a named service, the serial queue its replies and events run on, and
// the running program's own identity. macOS answers with XPC; Linux has no such
// service and no code signature, so its host connects to nothing and the sessions end
// before they send anything. The tests put a fake service behind the same interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/xpc_transport/xpc_error.hpp"

namespace orvane::xpc_transport {

// An XPC data value (bytes), told apart from a string value.
struct Data {
  std::string bytes;
  bool operator==(const Data&) const = default;
};

using Value = std::variant<std::string, std::uint64_t, bool, Data>;

// One message: keys to typed values.
class Dictionary {
 public:
  void set(std::string key, Value value) { entries_.insert_or_assign(std::move(key), std::move(value)); }
  const Value* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // A missing key, or one of another type, reads as false.
  bool flag(std::string_view key) const;
  std::optional<std::uint64_t> u64(std::string_view key) const;
  std::optional<std::string_view> data(std::string_view key) const;
  std::optional<std::string_view> string(std::string_view key) const;
  bool operator==(const Dictionary&) const = default;

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

// The platform's global error objects, which a connection hands in place of a reply or
// as an event.
enum class ErrorObject { ConnectionInterrupted, ConnectionInvalid, TerminationImminent };

// What arrives on a connection: a dictionary, or an error object.
using Object = std::variant<Dictionary, ErrorObject>;

// A serial queue: tasks run one at a time, in order, on one thread of its own.
class CallbackQueue {
 public:
  virtual ~CallbackQueue() = default;
  virtual void post(std::function<void()> task) = 0;
};

// One connection to a service, created on a callback queue; dropping it cancels it.
class Connection {
 public:
  virtual ~Connection() = default;
  // The platform's peer requirement call: its result, or none when this platform
  // version has no such call.
  virtual std::optional<int> set_peer_code_signing_requirement(const char* requirement) = 0;
  // Installed before resume(); runs on the queue.
  virtual void set_event_handler(std::function<void(const Object&)> handler) = 0;
  virtual void resume() = 0;
  // Sends `request`; `reply` runs on the queue with the service's answer or an error
  // object, or never when the service does not answer.
  virtual void send_with_reply(const Dictionary& request, std::function<void(Object)> reply) = 0;
};

using CodeHash = std::array<std::uint8_t, 20>;

// The platform facilities of one session.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual std::expected<std::unique_ptr<Connection>, XpcError> connect(std::string_view service_name,
                                                                       CallbackQueue& queue) = 0;
  virtual std::optional<std::string> executable_path() = 0;
  // The running program's own code-directory hash.
  virtual std::optional<CodeHash> code_directory_hash() = 0;
  // The platform's proof that the running application sealed `bundle_path`: the
  // client's own check (0 sealed, else an error number).
  virtual std::int32_t validate_bundle(std::int32_t (*check)(const char*, const char*, const std::uint8_t*, std::size_t),
                                       const char* bundle_path, const char* executable_path, const CodeHash& own_hash) {
    return check(bundle_path, executable_path, own_hash.data(), own_hash.size());
  }
};

// This platform's host: on Linux no code-directory hash and no service to connect to.
ServiceHost& platform_host();

}  // namespace orvane::xpc_transport

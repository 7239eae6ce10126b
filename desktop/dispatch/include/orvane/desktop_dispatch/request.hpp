// One call from a page: the command's name, its payload (a parsed JSON value or raw
// bytes), the label of the window that sent it, and the one-shot responder that
// settles the page's pending call. The label comes from the window that received the
// message, never from the payload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_dispatch {

// A payload the page sent as bytes rather than JSON.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A parsed value's objects hold each key once, in ascending byte order.
using Payload = std::variant<nlohmann::json, Bytes>;

// What the page receives: its call succeeds with `json` or fails with it. `json` is
// JSON text: a serialized success value, or the error value (a string or a UserError).
struct Answer {
  bool ok = false;
  std::string json;

  bool operator==(const Answer&) const = default;
};

Answer success(std::string json_text);
// The error value as a JSON string.
Answer failure_text(std::string_view message);

// Settles one call, exactly once. A responder dropped without an answer (a task that
// never ran because the program is quitting, a body that threw) still answers, with
// an error, so no page waits forever. The sink runs on the thread that answers.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  Responder(Sink sink, std::string command);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The first answer is delivered; any later one is ignored.
  void send(Answer answer);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
  std::string command_;
};

struct Request {
  std::string name;
  Payload payload = nlohmann::json::object();
  std::string label;
  Responder responder;
};

}  // namespace orvane::desktop_dispatch

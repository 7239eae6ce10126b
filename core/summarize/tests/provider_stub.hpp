// A loopback HTTP server standing in for model providers and the notes gateway: it
// answers every POST (and GET) with the next scripted answer (status, body, delay, an early
// close, or a body streamed in pieces with pauses, maybe without end) and records what it
// was sent. Started on 127.0.0.1 at a free port by the test. Its waits end when it stops,
// so a test never waits out a long scripted pause.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::test_support {

struct StubAnswer {
  StubAnswer() = default;
  StubAnswer(int status_, std::string body_) : status(status_), body(std::move(body_)) {}

  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool close_early = false;  // announce the whole body, send half, close
  std::map<std::string, std::string> headers;
  // A chunked body in place of `body`: each piece sent after its pause, then `endless`
  // sent again and again until the client goes away or the stub stops.
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string text;
  };
  std::vector<Piece> pieces;
  std::optional<std::string> endless;

  static StubAnswer json(const nlohmann::json& value, int status = 200) { return {status, value.dump()}; }
  // Newline-delimited JSON: one piece per value, each after `pause`.
  static StubAnswer json_lines(const std::vector<nlohmann::json>& values,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(0));
};

struct StubRequest {
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  std::string header(const std::string& name) const;
};

class ProviderStub {
 public:
  // On 127.0.0.1, or another loopback address (127.0.0.2 is not a "local" host name
  // to the settings, so it stands in for a remote provider).
  explicit ProviderStub(std::string host = "127.0.0.1");
  ~ProviderStub();
  ProviderStub(const ProviderStub&) = delete;
  ProviderStub& operator=(const ProviderStub&) = delete;

  // "http://<host>:<port>"
  std::string url() const;
  void answer(StubAnswer next);
  // Every request past the scripted ones gets this one.
  void answer_always(StubAnswer every);
  std::vector<StubRequest> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace orvane::test_support

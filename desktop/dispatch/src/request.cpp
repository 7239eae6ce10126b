// Answers and the one-shot responder.
#include "orvane/desktop_dispatch/request.hpp"

#include <fmt/core.h>

namespace orvane::desktop_dispatch {

Answer success(std::string json_text) { return Answer{true, std::move(json_text)}; }

Answer failure_text(std::string_view message) {
  // Replacement keeps a message holding stray bytes from failing in its turn.
  return Answer{false,
                nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Responder::Responder(Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}

Responder::Responder(Responder&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), command_(std::move(other.command_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) send(failure_text(fmt::format("Command {} ended without an answer", command_)));
    sink_ = std::exchange(other.sink_, nullptr);
    command_ = std::move(other.command_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) send(failure_text(fmt::format("Command {} ended without an answer", command_)));
}

void Responder::send(Answer answer) {
  if (!sink_) return;
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(answer));
}

}  // namespace orvane::desktop_dispatch

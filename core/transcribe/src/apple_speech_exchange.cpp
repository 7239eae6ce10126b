// The exchange with the speech worker: admission through the process-wide gate, the
// content-free handshake, the frame in chunks, the response in pulls, and the terminal
// settlement that confirms the worker's exit. An exit that cannot be confirmed leaves
// the client unusable until the program restarts: a worker may still hold the audio.
#include <fmt/core.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/platform/speech_transport.hpp"
#include "apple_speech_worker.hpp"

namespace orvane::transcribe::apple_speech_worker {

namespace {

using Clock = std::chrono::steady_clock;
using platform::SpeechMessage;
using platform::SpeechReply;
using platform::SpeechSession;

std::atomic<bool> restart_flag{false};
std::mutex request_gate;

constexpr std::string_view restart_text =
    "Apple Speech XPC transport requires an application restart after an unconfirmed service exit";

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Tries the gate without blocking, at most 2 ms apart, until the deadline.
std::expected<std::unique_lock<std::mutex>, std::string> admit(Clock::time_point deadline) {
  std::unique_lock gate(request_gate, std::defer_lock);
  while (!gate.try_lock()) {
    if (Clock::now() >= deadline)
      return fail("Apple Speech XPC parent request admission exceeded its wall-clock budget");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (restart_flag.load(std::memory_order_acquire)) return fail(std::string(restart_text));
  return gate;
}

class Exchange {
 public:
  Exchange(SpeechSession& session, Clock::time_point deadline) : session_(session), deadline_(deadline) {}

  std::expected<SpeechReply, std::string> send(SpeechMessage message) {
    if (Clock::now() >= deadline_) return fail("Apple Speech XPC operation exceeded its wall-clock budget");
    auto reply = session_.send(message);
    if (!reply) return fail(reply.error().text());
    return *reply;
  }

  // A failed handshake: settled when the worker is already gone, else unconfirmed.
  std::string unsettled_handshake(const std::string& failure) {
    if (!session_.service_ended()) {
      restart_flag.store(true, std::memory_order_release);
      return fmt::format("{}; Apple Speech XPC handshake had no terminal acknowledgement", failure);
    }
    return settled(failure, false);
  }

  // The terminal settlement after the upload began; `failure` when the exchange failed.
  std::string settled(const std::string& failure, bool abort) {
    if (auto done = session_.settle(abort); !done) {
      restart_flag.store(true, std::memory_order_release);
      return fmt::format("{}; {}", failure, done.error().text());
    }
    return failure;
  }

 private:
  SpeechSession& session_;
  Clock::time_point deadline_;
};

std::expected<void, std::string> handshake(Exchange& exchange) {
  auto begin = exchange.send({"begin", {}, {}, {}});
  if (begin && begin->busy) return fail("Apple Speech XPC service is busy with another utterance");
  if (!begin) return fail(exchange.unsettled_handshake(begin.error()));
  if (!begin->ok) return fail(exchange.unsettled_handshake("Apple Speech XPC service rejected its content-free handshake"));
  return {};
}

std::expected<std::uint64_t, std::string> upload(Exchange& exchange, std::string_view frame) {
  std::uint64_t sequence = 0;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const std::size_t n = std::min(chunk_bytes, frame.size() - sent);
    if (sent + n > max_frame_bytes) return fail("Apple Speech input exceeded its byte budget");
    auto reply = exchange.send({"chunk", sequence, {}, std::string(frame.substr(sent, n))});
    if (!reply) return fail(reply.error());
    if (!reply->ok) return fail("Apple Speech XPC service rejected an input chunk");
    sent += n;
    if (sequence == UINT64_MAX) return fail("Apple Speech XPC sequence overflowed");
    ++sequence;
  }
  return sequence;
}

std::expected<std::string, std::string> download(Exchange& exchange, std::uint64_t chunks) {
  auto finish = exchange.send({"finish", chunks, {}, {}});
  if (!finish) return fail(finish.error());
  if (!finish->ok) return fail("Apple Speech XPC worker failed closed");
  const std::uint64_t length = finish->length.value_or(0);
  if (length < 1 || length > max_response_bytes) return fail("Apple Speech XPC response exceeded its byte budget");
  std::string response;
  response.reserve(length);
  while (response.size() < length) {
    auto pull = exchange.send({"pull", {}, response.size(), {}});
    if (!pull) return fail(pull.error());
    if (!pull->ok) return fail("Apple Speech XPC service rejected a response pull");
    if (!pull->data || pull->data->empty() || pull->data->size() > chunk_bytes ||
        pull->data->size() > length - response.size())
      return fail("Apple Speech XPC service returned an invalid response chunk");
    response += *pull->data;
  }
  return response;
}

}  // namespace

bool restart_required() { return restart_flag.load(std::memory_order_acquire); }

std::expected<std::string, std::string> exchange_frame(platform::SpeechTransport& transport, std::string_view frame) {
  if (restart_required()) return fail(std::string(restart_text));
  const auto deadline = Clock::now() + exchange_budget;
  auto gate = admit(deadline);
  if (!gate) return fail(gate.error());
  auto session = transport.open();
  if (!session) return fail(session.error().text());
  Exchange exchange(**session, deadline);
  if (auto shook = handshake(exchange); !shook) return fail(shook.error());

  auto chunks = upload(exchange, frame);
  auto response = chunks ? download(exchange, *chunks) : std::expected<std::string, std::string>(fail(chunks.error()));
  if (!response) return fail(exchange.settled(response.error(), true));
  const std::string ready = "Apple Speech XPC result was ready";
  if (const std::string settled = exchange.settled(ready, false); settled != ready) return fail(settled);
  return response;
}

}  // namespace orvane::transcribe::apple_speech_worker

#include "service.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <array>

#include "orvane/platform/speech_transport.hpp"
#include "orvane/transcribe/speech_worker_wire.hpp"
#include "request_frame.hpp"

namespace orvane::speech_worker {

namespace transport = platform::speech_transport;
namespace wire = transcribe::speech_worker_wire;

namespace {

Dictionary ok_reply(bool ok) {
  Dictionary d;
  d.set("ok", ok);
  return d;
}

}  // namespace

Command recognise(const Dictionary& request) {
  const auto name = request.string("command");
  if (!name) return Command::none;
  if (*name == "begin") return Command::begin;
  if (*name == "chunk") return Command::chunk;
  if (*name == "finish") return Command::finish;
  if (*name == "pull") return Command::pull;
  if (*name == "abort") return Command::abort;
  return Command::none;
}

// ---- ConnectionState ---------------------------------------------------------------

ConnectionState::~ConnectionState() { release(); }

void ConnectionState::release() {
  wire::wipe(frame_);
  frame_ = std::string();
  wire::wipe(response_);
  response_ = std::string();
}

ConnectionState::Phase ConnectionState::phase() {
  std::lock_guard guard(lock_);
  return phase_;
}

std::optional<Dictionary> ConnectionState::apply_command(Command command, const Dictionary& request,
                                                         const FrameProcessor& process) {
  std::lock_guard guard(lock_);
  switch (command) {
    case Command::none:
      return std::nullopt;
    case Command::abort:
      if (phase_ == Phase::Terminal) return ok_reply(false);
      release();
      phase_ = Phase::Terminal;
      return ok_reply(true);
    case Command::begin:
      if (phase_ != Phase::Idle) return ok_reply(false);
      phase_ = Phase::Receiving;
      next_sequence_ = 0;
      // Room for the largest frame at once: a buffer that grew by moving would leave
      // copies of the audio behind unwiped.
      frame_.reserve(max_frame_bytes);
      return ok_reply(true);
    case Command::chunk: {
      if (phase_ != Phase::Receiving) return ok_reply(false);
      const auto data = request.data("data");
      if (!data) return ok_reply(false);
      const std::uint64_t sequence = request.u64("sequence").value_or(0);
      if (sequence != next_sequence_ || data->empty() || data->size() > piece_bytes ||
          frame_.size() + data->size() > max_frame_bytes)
        return ok_reply(false);
      frame_.append(*data);
      ++next_sequence_;
      return ok_reply(true);
    }
    case Command::finish: {
      if (phase_ != Phase::Receiving) return ok_reply(false);
      if (request.u64("sequence").value_or(0) != next_sequence_) return ok_reply(false);
      std::string frame = std::move(frame_);
      frame_ = std::string();
      phase_ = Phase::Processing;
      auto response = process(frame);
      wire::wipe(frame);
      if (!response) return ok_reply(false);
      if (response->empty() || response->size() > max_response_bytes) {
        wire::wipe(*response);
        return ok_reply(false);
      }
      response_ = std::move(*response);
      cursor_ = 0;
      phase_ = Phase::Ready;
      Dictionary reply = ok_reply(true);
      reply.set("length", static_cast<std::uint64_t>(response_.size()));
      return reply;
    }
    case Command::pull: {
      if (phase_ != Phase::Ready) return ok_reply(false);
      const std::uint64_t offset = request.u64("offset").value_or(0);
      if (offset != cursor_ || offset >= response_.size()) return ok_reply(false);
      const std::size_t end = std::min<std::size_t>(response_.size(), cursor_ + piece_bytes);
      Dictionary reply = ok_reply(true);
      reply.set("data", xpc_transport::Data{response_.substr(cursor_, end - cursor_)});
      cursor_ = end;
      if (cursor_ == response_.size()) {
        release();
        phase_ = Phase::Terminal;
      }
      return reply;
    }
  }
  return std::nullopt;
}

// ---- Service -----------------------------------------------------------------------

Service::Service(std::string nonce, FrameProcessor process) : nonce_(std::move(nonce)), process_(std::move(process)) {}

Dictionary Service::reply(bool ok, bool terminal) const {
  Dictionary d = ok_reply(ok);
  d.set("terminal", terminal);
  d.set("service_nonce", xpc_transport::Data{nonce_});
  return d;
}

Outcome Service::handle_event(Connection& connection, const std::optional<Dictionary>& event) {
  if (!event || connection.refused.load(std::memory_order_acquire)) {
    if (connection.owner.load(std::memory_order_acquire)) return {std::nullopt, exit_connection_lost, false};
    return {std::nullopt, std::nullopt, true};
  }
  const Command command = recognise(*event);
  if (connection.state.phase() == ConnectionState::Phase::Idle) {
    if (command != Command::begin) return {reply(false, false), std::nullopt, false};
    if (begun_.exchange(true, std::memory_order_acq_rel)) {
      connection.refused.store(true, std::memory_order_release);
      Dictionary busy = reply(false, false);
      busy.set("busy", true);
      return {std::move(busy), std::nullopt, false};
    }
    connection.owner.store(true, std::memory_order_release);
  } else {
    const auto nonce = event->data("service_nonce");
    if (!nonce || nonce->size() != nonce_bytes || *nonce != nonce_)
      return {reply(false, true), exit_protocol_violation, false};
  }
  auto applied = connection.state.apply_command(command, *event, process_);
  if (!applied) return {std::nullopt, exit_protocol_violation, false};
  const bool ok = applied->flag("ok");
  const bool terminal = !ok || connection.state.phase() == ConnectionState::Phase::Terminal;
  applied->set("terminal", terminal);
  applied->set("service_nonce", xpc_transport::Data{nonce_});
  return {std::move(*applied), terminal ? std::optional(exit_done) : std::nullopt, false};
}

FrameProcessor native_processor() {
  return [](std::string_view frame) { return process_request_frame(frame); };
}

// ---- The Linux service loop --------------------------------------------------------

int serve_connection(int fd, Service& service) {
  // In place of the platform's code-signing requirement: the other end must be our
  // parent, running as our user. A refused peer is never read from.
  if (!transport::peer_is_trusted(fd, ::getppid())) return exit_connection_lost;
  Connection connection;
  for (;;) {
    std::optional<Dictionary> event;
    if (auto payload = transport::receive_message(fd)) {
      event = wire::decode(*payload);
      wire::wipe(*payload);
    }
    Outcome outcome = service.handle_event(connection, event);
    if (outcome.reply) {
      std::string bytes = wire::encode(*outcome.reply);
      const bool sent = transport::send_message(fd, bytes).has_value();
      wire::wipe(bytes);
      if (!sent && !outcome.exit_status) return exit_connection_lost;
    }
    if (outcome.exit_status) return *outcome.exit_status;
    // The process's only connection is gone: nothing is left to serve.
    if (outcome.cancel) return exit_connection_lost;
  }
}

int run_service_main() {
  if (!transport::install_worker_ceilings()) return exit_startup_failed;
  std::array<std::uint8_t, nonce_bytes> nonce{};
  if (!transport::secure_random(nonce)) return exit_startup_failed;
  Service service(std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size()), native_processor());
  OPENSSL_cleanse(nonce.data(), nonce.size());
  return serve_connection(transport::worker_connection_fd, service);
}

}  // namespace orvane::speech_worker

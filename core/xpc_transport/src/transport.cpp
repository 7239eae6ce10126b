#include "orvane/xpc_transport/transport.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <thread>

#include "orvane/base/fmt_extern.hpp"

#ifndef PELLUM_CODE_SIGNING_TEAM
#define PELLUM_CODE_SIGNING_TEAM "0000000000"
#endif

namespace orvane::xpc_transport {

namespace {

using Fail = std::unexpected<XpcError>;

// The maker's code-signing team, a setting of the release build.
constexpr std::string_view code_signing_team = PELLUM_CODE_SIGNING_TEAM;

std::string restart_text(std::string_view label) {
  return fmt::format("{} XPC transport requires an application restart after an unconfirmed service exit", label);
}

Dictionary command(std::string_view name) {
  Dictionary d;
  d.set("command", std::string(name));
  return d;
}

// The shared queue: one thread of its own. A forked child has the queue's memory but
// not its thread, and its lock and condition may hold state of threads that are gone,
// so a child gets a queue of its own.
class SerialQueue final : public CallbackQueue {
 public:
  SerialQueue() : owner_(::getpid()) { std::thread([this] { run(); }).detach(); }
  pid_t owner() const { return owner_; }
  void post(std::function<void()> task) override {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      ready_.wait(guard, [&] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
      task = nullptr;
      guard.lock();
    }
  }

  const pid_t owner_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::expected<std::unique_lock<std::mutex>, XpcError> admit_parent_request(std::string_view label,
                                                                           ClientGate& gate, Deadline deadline) {
  std::unique_lock guard(gate.admission, std::defer_lock);
  // The deadline matters only while another session holds the lock.
  while (!guard.try_lock()) {
    const auto now = Clock::now();
    if (now >= deadline)
      return Fail(fmt::format("{} XPC parent request admission exceeded its wall-clock budget", label));
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(2)));
  }
  if (gate.restart_required.load()) return Fail(restart_text(label));
  return guard;
}

std::string code_signing_requirement(std::string_view identifier, const CodeHash& code_hash, bool require_team) {
  std::string hex;
  for (std::uint8_t b : code_hash) hex += fmt::format("{:02x}", b);
  std::string text = fmt::format("identifier \"{}\" and cdhash H\"{}\"", identifier, hex);
  if (require_team)
    text += fmt::format(" and anchor apple generic and certificate leaf[subject.OU] = \"{}\"", code_signing_team);
  return text;
}

std::expected<void, XpcError> set_peer_requirement(Connection& connection, const char* requirement) {
  const auto result = connection.set_peer_code_signing_requirement(requirement);
  if (!result) return Fail("authenticated XPC is unavailable on this macOS version");
  if (*result != 0) return Fail("the XPC code-signing requirement was rejected");
  return {};
}

CallbackQueue* callback_queue() {
  // Never destroyed: its thread may still wait on it while the program exits.
  static std::atomic<SerialQueue*> queue{nullptr};
  SerialQueue* current = queue.load();
  if (current != nullptr && current->owner() == ::getpid()) return current;
  static std::mutex creating;
  std::lock_guard guard(creating);
  current = queue.load();
  if (current == nullptr || current->owner() != ::getpid()) {
    current = new SerialQueue;
    queue.store(current);
  }
  return current;
}

void ExitNotices::send() {
  std::lock_guard guard(lock_);
  if (closed_) return;
  ++pending_;
  ready_.notify_all();
}

bool ExitNotices::wait_until(Deadline deadline) {
  std::unique_lock guard(lock_);
  if (!ready_.wait_until(guard, deadline, [&] { return pending_ > 0; })) return false;
  --pending_;
  return true;
}

void ExitNotices::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
}

bool ReplySlot::try_put(Object& reply) {
  std::lock_guard guard(lock_);
  if (abandoned_ || value_) return false;
  value_ = std::move(reply);
  ready_.notify_all();
  return true;
}

std::optional<Object> ReplySlot::wait_until(Deadline deadline) {
  std::unique_lock guard(lock_);
  if (!ready_.wait_until(guard, deadline, [&] { return value_.has_value(); })) {
    abandoned_ = true;
    return std::nullopt;
  }
  return std::move(value_);
}

void on_connection_event(const std::shared_ptr<std::atomic<bool>>& ended, const std::shared_ptr<ExitNotices>& exits,
                         const Object& event) {
  const auto* error = std::get_if<ErrorObject>(&event);
  if (error == nullptr || *error == ErrorObject::TerminationImminent) return;
  ended->store(true);
  exits->send();
}

void on_reply(const std::shared_ptr<ReplySlot>& slot, Object reply) {
  // A reply nobody waits for any more is released here.
  (void)slot->try_put(reply);
}

XpcTransport::XpcTransport(std::string_view label, std::unique_ptr<Connection> connection,
                           std::shared_ptr<ExitNotices> exits, std::shared_ptr<std::atomic<bool>> ended)
    : exits_(std::move(exits)), label_(label), ended_(std::move(ended)), connection_(std::move(connection)) {}

XpcTransport::~XpcTransport() {
  connection_.reset();
  exits_->close();
}

std::expected<Dictionary, XpcError> send_request(XpcTransport& t, Dictionary& request, Deadline deadline) {
  const auto end = [&](std::string_view text) {
    t.ended_->store(true);
    return Fail(fmt::format("{} XPC {}", t.label_, text));
  };
  if (t.ended_->load()) return Fail(fmt::format("{} XPC transport ended before the next request", t.label_));
  {
    std::lock_guard guard(t.nonce_lock_);
    if (t.nonce_known_) request.set("service_nonce", Data{t.service_nonce_});
  }
  if (callback_queue() == nullptr) return Fail("policy graph XPC callback queue could not be created");
  if (Clock::now() >= deadline) return end("operation exceeded its wall-clock budget");

  auto slot = std::make_shared<ReplySlot>();
  t.connection_->send_with_reply(request, [slot](Object reply) { on_reply(slot, std::move(reply)); });
  auto reply = slot->wait_until(deadline);
  if (!reply) return end("operation exceeded its wall-clock budget");
  auto* dictionary = std::get_if<Dictionary>(&*reply);
  if (dictionary == nullptr) return end("peer was unavailable or unauthenticated");
  const auto nonce = dictionary->data("service_nonce");
  if (!nonce || nonce->size() != nonce_bytes) return end("service reply lacked its exact process nonce");
  {
    std::lock_guard guard(t.nonce_lock_);
    if (t.nonce_known_ && *nonce != t.service_nonce_) return end("service generation changed mid-request");
    if (!t.nonce_known_) {
      t.service_nonce_ = std::string(*nonce);
      t.nonce_known_ = true;
    }
  }
  if (dictionary->flag("terminal")) {
    t.terminal_.store(true);
    return std::move(*dictionary);
  }
  if (!t.ended_->load()) return std::move(*dictionary);
  return Fail(fmt::format("{} XPC transport ended before a terminal reply", t.label_));
}

std::expected<void, XpcError> settle_terminal(XpcTransport& t, bool abort, Deadline deadline) {
  const auto fail = [&](std::string_view text) { return Fail(fmt::format("{} XPC {}", t.label_, text)); };
  if (t.ended_->load() && !t.terminal_.load()) return fail("transport failed before terminal acknowledgement");
  if (abort && !t.terminal_.load()) {
    Dictionary request = command("abort");
    auto reply = send_request(t, request, deadline);
    if (!reply) return fail("terminal abort was not acknowledged");
    if (!reply->flag("ok")) return fail("terminal abort was rejected");
  }
  if (!t.terminal_.load()) return fail("terminal settlement was not acknowledged");
  if (!t.exits_->wait_until(deadline)) return fail("service exit exceeded its wall-clock budget");
  return {};
}

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Steps from the first chunk to the last pull; any failure here settles with abort.
std::expected<std::string, XpcError> stream(const ClientSpec& spec, XpcTransport& transport,
                                            const InputReader& input, Deadline deadline) {
  const auto fail = [&](std::string_view text) { return Fail(fmt::format("{} {}", spec.label, text)); };
  std::vector<char> buffer(chunk_bytes, '\0');
  std::uint64_t total = 0;
  std::uint64_t sequence = 0;
  for (;;) {
    auto n = input(std::span(buffer));
    if (!n) return fail("input stream could not be read");
    if (*n == 0) break;
    if (*n > spec.input_budget || total > spec.input_budget - *n) return fail("input exceeded its byte budget");
    total += *n;
    Dictionary chunk = command("chunk");
    chunk.set("sequence", sequence);
    chunk.set("data", Data{std::string(buffer.data(), std::min(*n, buffer.size()))});
    auto reply = send_request(transport, chunk, deadline);
    if (!reply) return Fail(reply.error());
    if (!reply->flag("ok")) return fail("XPC service rejected an input chunk");
    if (sequence == std::numeric_limits<std::uint64_t>::max()) return fail("XPC sequence overflowed");
    ++sequence;
  }
  std::fill(buffer.begin(), buffer.end(), '\0');

  Dictionary finish = command("finish");
  finish.set("sequence", sequence);
  auto finished = send_request(transport, finish, deadline);
  if (!finished) return Fail(finished.error());
  const auto length = finished->u64("length");
  if (!finished->flag("ok") || !length) return fail("XPC worker failed closed");
  if (*length > spec.response_budget || *length < spec.min_response_bytes)
    return fail("XPC response exceeded its byte budget");
  std::string response;
  response.reserve(*length);
  while (response.size() < *length) {
    Dictionary pull = command("pull");
    pull.set("offset", static_cast<std::uint64_t>(response.size()));
    auto reply = send_request(transport, pull, deadline);
    if (!reply) return Fail(reply.error());
    if (!reply->flag("ok")) return fail("XPC service rejected a response pull");
    const auto data = reply->data("data");
    if (!data || data->empty() || data->size() > chunk_bytes || data->size() > *length - response.size())
      return fail("XPC service returned an invalid response chunk");
    response += *data;
  }
  return response;
}

// The handshake's failure once settled: alone when the service confirmed its exit.
std::string unsettled_handshake(const ClientSpec& spec, ClientGate& gate, XpcTransport& transport,
                                const std::string& failure, Deadline deadline) {
  if (!transport.terminal()) {
    gate.restart_required.store(true);
    return fmt::format("{}; {} XPC handshake had no terminal acknowledgement", failure, spec.label);
  }
  if (auto settled = settle_terminal(transport, false, deadline); !settled) {
    gate.restart_required.store(true);
    return fmt::format("{}; {}", failure, settled.error().text());
  }
  return failure;
}

}  // namespace

std::expected<std::string, XpcError> run_client_session(const ClientSpec& spec, ClientGate& gate,
                                                        const ServiceAuthority& authority, const InputReader& input,
                                                        std::chrono::nanoseconds budget, ServiceHost& host) {
  if (gate.restart_required.load()) return Fail(restart_text(spec.label));
  const Deadline deadline = Clock::now() + budget;
  auto admitted = admit_parent_request(spec.label, gate, deadline);
  if (!admitted) return Fail(admitted.error());

  // The running application must have sealed the service it is about to trust.
  const std::string bundle = authority.bundle_path.native();
  if (holds_nul(bundle)) return Fail(fmt::format("{} contained a NUL byte", spec.bundle_path_name));
  const auto executable = host.executable_path();
  if (!executable) return Fail("current executable path was unavailable");
  if (holds_nul(*executable)) return Fail("current executable path contained a NUL byte");
  const auto own_hash = host.code_directory_hash();
  if (!own_hash) return Fail("current executable identity was unavailable");
  if (spec.validate_bundle == nullptr ||
      host.validate_bundle(spec.validate_bundle, bundle.c_str(), executable->c_str(), *own_hash) != 0)
    return Fail(std::string(spec.unsealed));

  CallbackQueue* queue = callback_queue();
  if (queue == nullptr) return Fail("policy graph XPC callback queue could not be created");
  auto connection = host.connect(spec.service_name, *queue);
  if (!connection) return Fail(fmt::format("{} XPC service could not be created", spec.label));
  auto exits = std::make_shared<ExitNotices>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  XpcTransport transport(spec.label, std::move(*connection), exits, ended);

  const std::string requirement = code_signing_requirement(spec.service_name, authority.code_hash, authority.require_team);
  if (holds_nul(requirement)) return Fail(fmt::format("{} XPC requirement was malformed", spec.label));
  if (auto set = set_peer_requirement(transport.connection(), requirement.c_str()); !set) return Fail(set.error());
  transport.connection().set_event_handler(
      [ended, exits](const Object& event) { on_connection_event(ended, exits, event); });
  transport.connection().resume();

  Dictionary begin = command("begin");
  auto begun = send_request(transport, begin, deadline);
  if (begun && begun->flag("busy")) return Fail(std::string(spec.busy));
  if (!begun || !begun->flag("ok")) {
    const std::string failure =
        begun ? fmt::format("{} XPC service rejected its content-free handshake", spec.label) : begun.error().text();
    return Fail(unsettled_handshake(spec, gate, transport, failure, deadline));
  }

  auto response = stream(spec, transport, input, deadline);
  if (auto settled = settle_terminal(transport, !response, deadline); !settled) {
    gate.restart_required.store(true);
    const std::string first = response ? fmt::format("{} XPC result was ready", spec.label) : response.error().text();
    return Fail(fmt::format("{}; {}", first, settled.error().text()));
  }
  return response;
}

}  // namespace orvane::xpc_transport

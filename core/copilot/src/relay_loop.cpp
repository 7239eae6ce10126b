// The accept thread and the client threads. The accept thread waits on the listener
// and the partials' descriptor, turning every 100 ms for the event log, the heartbeat
// and the stop flag, so an idle relay costs nearly nothing; clients never hold the
// state's lock while they write. The accept thread owns the client threads and joins
// them all before it returns.
#include "relay_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/events/tail.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "relay_io.hpp"

namespace orvane::copilot {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The hello is one short line; more than this before its newline is not a client.
constexpr std::size_t hello_limit = 64u << 10;

std::uint64_t next_seq(std::uint64_t seq) { return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1; }

base::timefmt::DateTime utc_now() { return base::timefmt::to_utc(base::timefmt::Clock::now()); }

template <class Entry>
void trim(std::deque<Entry>& buffer) {
  while (buffer.size() > relay_buffer_entries) buffer.pop_front();
}

std::unexpected<CaptureRelayError> invalid(std::string message) {
  return std::unexpected<CaptureRelayError>(std::in_place, CaptureRelayError::InvalidData{std::move(message)});
}

RelayTranscriptUpdate partial_update(const RelayPartial& partial) {
  CopilotUtterance u;
  u.utterance_sequence = partial.utterance_seq;
  u.revision = partial.revision;
  u.update_kind = UpdateKind::Partial;
  u.source = partial.source;
  u.text = partial.text;
  u.offset_ms = partial.offset_ms;
  // The attachment carries no instants, so both latencies read as 0.
  return {RelayTranscriptUpdate::Utterance{partial.session_epoch, std::move(u), 0, 0, utc_now()}};
}

std::optional<RelayTranscriptUpdate> final_update(const events::EventEnvelope& envelope) {
  const auto* final = std::get_if<events::LiveUtteranceFinal>(&envelope.event);
  if (!final || base::text::trimmed_valid_utf8(final->text).empty()) return std::nullopt;
  CopilotUtterance u;
  u.utterance_sequence = envelope.seq;
  u.revision = envelope.seq;
  u.update_kind = UpdateKind::Final;
  u.source = final->source;
  u.text = final->text;
  u.speaker = final->speaker;
  u.offset_ms = final->offset_ms;
  u.duration_ms = final->duration_ms;
  return RelayTranscriptUpdate{RelayTranscriptUpdate::Utterance{0, std::move(u), 0, 0, utc_now()}};
}

bool same_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Counts the client while its thread runs.
struct ClientSlot {
  CaptureRelayState& state;
  ~ClientSlot() {
    {
      std::lock_guard lock(state.mutex);
      --state.clients;
    }
    state.changed.notify_all();
  }
};

void run_client(int fd, std::shared_ptr<CaptureRelayState> state, std::string token,
                std::shared_ptr<std::atomic<bool>> ended) {
  ::pthread_setname_np(::pthread_self(), "relay-client");
  {
    ClientSlot slot{*state};
    if (auto served = relay::read_client_hello(fd, *state, token); !served)
      spdlog::debug("capture relay client disconnected: {}", served.error().text());
    // The peer sees the end now; the descriptor itself is closed once this thread is
    // joined, so it never names another file while the accept thread may still cut
    // the connection short.
    ::shutdown(fd, SHUT_RDWR);
  }
  ended->store(true, std::memory_order_release);
}

// The client threads of one relay, owned by its accept thread: each is joined once it
// has ended, and every one before the accept thread returns, so none is still writing
// a frame when the relay's owner, and then the program, goes on.
class Clients {
 public:
  Clients() = default;
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;
  ~Clients() { end_all(); }

  // Refuses a peer of another user and one beyond the limit, unanswered; else hands
  // the connection to its own thread.
  void admit(int fd, const std::shared_ptr<CaptureRelayState>& state, const std::string& token);
  void join_ended();
  // After the shutdown reason is set: the clients get a moment to write their last
  // frame; a connection still busy then (a peer that stopped reading) is cut short.
  void end_all(CaptureRelayState& state);

 private:
  struct Client {
    std::thread thread;
    int fd = -1;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void end_all();
  std::vector<Client> clients_;
};

// A client's writes each give up after a second, so this is the last frame's time.
constexpr auto last_frame_wait = 2s;

void Clients::admit(int fd, const std::shared_ptr<CaptureRelayState>& state, const std::string& token) {
  if (!same_uid(fd)) {
    spdlog::debug("capture relay refused a peer of another user");
    ::close(fd);
    return;
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->clients >= relay_client_limit) {
      ::close(fd);
      return;
    }
    ++state->clients;
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    clients_.reserve(clients_.size() + 1);
    std::thread thread(run_client, fd, state, token, ended);
    clients_.push_back({std::move(thread), fd, std::move(ended)});
  } catch (const std::exception& e) {
    spdlog::warn("failed to spawn capture relay client: {}", e.what());
    ::close(fd);
    std::lock_guard lock(state->mutex);
    --state->clients;
  }
}

void Clients::join_ended() {
  std::erase_if(clients_, [](Client& client) {
    if (!client.ended->load(std::memory_order_acquire)) return false;
    client.thread.join();
    ::close(client.fd);
    return true;
  });
}

void Clients::end_all(CaptureRelayState& state) {
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, last_frame_wait, [&] { return state.clients == 0; });
  }
  end_all();
}

void Clients::end_all() {
  for (auto& client : clients_)
    if (!client.ended->load(std::memory_order_acquire)) ::shutdown(client.fd, SHUT_RDWR);
  for (auto& client : clients_) {
    client.thread.join();
    ::close(client.fd);
  }
  clients_.clear();
}

void accept_waiting(int listener, Clients& clients, const std::shared_ptr<CaptureRelayState>& state,
                    const std::string& token) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      clients.admit(fd, state, token);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      spdlog::warn("capture relay accept failed: {}", IoError::last_os_error().text());
    return;
  }
}

void follow_log(std::optional<events::EventLogTail>& tail, CaptureRelayState& state) {
  if (!tail) {
    auto opened = events::EventLogTail::open_at_end();
    if (!opened) {
      spdlog::debug("capture relay event tail unavailable: {}", opened.error().text());
      return;
    }
    tail = std::move(*opened);
  }
  auto polled = tail->poll();
  if (!polled) {
    spdlog::debug("capture relay event tail read failed: {}", polled.error().text());
    return;
  }
  for (const auto& envelope : *polled)
    if (auto update = final_update(envelope)) append_transcript(state, std::move(*update));
}

}  // namespace

namespace {

// Numbers the item after the buffer's last, keeps the buffer to its size and wakes the
// clients; the two buffers differ only in what they hold.
template <class Item>
std::uint64_t append_numbered(CaptureRelayState& state, std::uint64_t& last_seq,
                              std::deque<std::pair<std::uint64_t, Item>>& buffer, Item item) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(state.mutex);
    seq = last_seq = next_seq(last_seq);
    buffer.emplace_back(seq, std::move(item));
    trim(buffer);
  }
  state.changed.notify_all();
  return seq;
}

}  // namespace

std::uint64_t append_transcript(CaptureRelayState& state, RelayTranscriptUpdate update) {
  return append_numbered(state, state.transcript_seq, state.transcript, std::move(update));
}

std::uint64_t append_nudge(CaptureRelayState& state, Nudge nudge) {
  return append_numbered(state, state.nudge_seq, state.nudges, std::move(nudge));
}

namespace relay {

void accept_loop(int listener, std::shared_ptr<CaptureRelayState> state, std::shared_ptr<std::atomic<bool>> stop,
                 std::filesystem::path discovery_path, CaptureRelayDiscovery discovery,
                 std::optional<RelayAttachment> partials, bool follow_event_log) {
  ::pthread_setname_np(::pthread_self(), "capture-relay");
  std::optional<events::EventLogTail> tail;
  if (follow_event_log)
    if (auto opened = events::EventLogTail::open_at_end()) tail = std::move(*opened);
  auto last_poll = Steady::now() - 100ms;
  // Start has just written the discovery; the next beat is due in a second.
  auto last_heartbeat = Steady::now();
  const int partials_fd = partials ? partials->ready_fd() : -1;
  // Without a descriptor for the partials they are looked for on a short turn.
  const int turn_ms = partials && partials_fd < 0 ? 10 : 100;
  Clients clients;
  while (!stop->load(std::memory_order_acquire)) {
    clients.join_ended();
    accept_waiting(listener, clients, state, discovery.auth_token);
    if (partials) {
      partials->clear_ready();
      while (auto partial = partials->try_recv()) append_transcript(*state, partial_update(*partial));
    }
    if (follow_event_log && Steady::now() - last_poll >= 100ms) {
      last_poll = Steady::now();
      follow_log(tail, *state);
    }
    if (Steady::now() - last_heartbeat >= 1s) {
      discovery.heartbeat_at = utc_now();
      if (auto written = write_discovery(discovery_path, discovery); !written)
        spdlog::warn("capture relay heartbeat write failed: {}", written.error().text());
      last_heartbeat = Steady::now();
    }
    pollfd waiting[2] = {{listener, POLLIN, 0}, {partials_fd, POLLIN, 0}};
    (void)::poll(waiting, partials_fd >= 0 ? 2 : 1, turn_ms);
  }
  set_shutdown_reason(*state, "capture owner stopped");
  clients.end_all(*state);
  remove_discovery_if_session(discovery_path, discovery.session_id);
  std::error_code ec;
  std::filesystem::remove(discovery.endpoint, ec);
  ::close(listener);
}

std::expected<void, CaptureRelayError> read_client_hello(int fd, CaptureRelayState& state,
                                                         const std::string& auth_token) {
  if (auto set = set_timeouts(fd, 1); !set) return std::unexpected<CaptureRelayError>(std::in_place, set.error());
  std::string pending;
  auto line = read_line(fd, pending, hello_limit);
  if (!line) return std::unexpected(line.error());
  if (!base::text::valid_utf8(*line))
    return std::unexpected<CaptureRelayError>(std::in_place,
                                              IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  auto hello = parse_hello(*line);
  if (!hello) return invalid(hello.error().text());

  CaptureRelayDiscovery ours;
  ours.auth_token = auth_token;
  if (auto admitted = admit_hello(*hello, ours); !admitted)
    return write_frame(fd, {RelayFrame::Error{admitted.error().text()}});
  if (auto* publish = std::get_if<PublishNudgeAction>(&hello->action)) {
    if (auto refusal = published_nudge_refusal(publish->nudge)) return write_frame(fd, {RelayFrame::Error{*refusal}});
    const auto seq = append_nudge(state, std::move(publish->nudge));
    return write_frame(fd, {RelayFrame::Published{seq}});
  }
  return serve_client(fd, state, std::get<ObserveAction>(hello->action).cursor);
}

std::expected<void, CaptureRelayError> serve_client(int fd, CaptureRelayState& state, RelayCursor cursor) {
  RelayFrame first;
  {
    std::lock_guard lock(state.mutex);
    if (cursor.session_id == state.session_id) {
      first.value = RelayFrame::Attached{relay_protocol_version, state.session_id,     state.owner_pid,
                                         state.evidence_mode,    state.transcript_seq, state.nudge_seq};
    } else {
      cursor = RelayCursor{state.session_id, 0, 0};
      first.value = RelayFrame::CursorReset{state.session_id,
                                            "capture owner session changed; replaying the current relay buffer"};
    }
  }
  if (auto written = write_frame(fd, first); !written) return written;

  auto last_heartbeat = Steady::now() - 1s;
  for (;;) {
    std::vector<RelayFrame> gaps;
    std::vector<std::pair<std::uint64_t, RelayTranscriptUpdate>> updates;
    std::vector<std::pair<std::uint64_t, Nudge>> nudges;
    std::uint32_t owner = 0;
    std::uint64_t transcript_seq = 0, nudge_seq = 0;
    {
      std::unique_lock lock(state.mutex);
      if (state.shutdown_reason) {
        const std::string reason = *state.shutdown_reason;
        lock.unlock();
        return write_frame(fd, {RelayFrame::Shutdown{reason}});
      }
      if (!state.transcript.empty() && next_seq(cursor.transcript_seq) < state.transcript.front().first)
        gaps.push_back({RelayFrame::Gap{"transcript", cursor.transcript_seq, state.transcript.front().first}});
      if (!state.nudges.empty() && next_seq(cursor.nudge_seq) < state.nudges.front().first)
        gaps.push_back({RelayFrame::Gap{"nudge", cursor.nudge_seq, state.nudges.front().first}});
      for (const auto& entry : state.transcript)
        if (entry.first > cursor.transcript_seq) updates.push_back(entry);
      for (const auto& entry : state.nudges)
        if (entry.first > cursor.nudge_seq) nudges.push_back(entry);
      owner = state.owner_pid;
      transcript_seq = state.transcript_seq;
      nudge_seq = state.nudge_seq;
      if (updates.empty() && nudges.empty() && Steady::now() - last_heartbeat < 1s) {
        state.changed.wait_for(lock, 250ms);
        continue;
      }
    }
    for (const auto& gap : gaps)
      if (auto written = write_frame(fd, gap); !written) return written;
    for (auto& [seq, update] : updates) {
      if (auto written = write_frame(fd, {RelayFrame::Transcript{seq, std::move(update)}}); !written) return written;
      cursor.transcript_seq = seq;
    }
    for (auto& [seq, nudge] : nudges) {
      if (auto written = write_frame(fd, {RelayFrame::Nudge{seq, std::move(nudge)}}); !written) return written;
      cursor.nudge_seq = seq;
    }
    if (Steady::now() - last_heartbeat >= 1s) {
      if (auto written = write_frame(fd, {RelayFrame::Heartbeat{owner, transcript_seq, nudge_seq, utc_now()}});
          !written)
        return written;
      last_heartbeat = Steady::now();
    }
  }
}

}  // namespace relay
}  // namespace orvane::copilot

// The relay between processes: what a coach client sees on the socket, and what the
// relay refuses before it trusts anyone. Real sockets, a real event log, the capture's
// real attachment.
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot/relay_frames.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/program_end.hpp"

namespace orvane::copilot {
namespace relay_protocol_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Nudge sample_nudge(std::string text = "Ask what a pilot would need", std::string chip = "pilot") {
  Nudge n;
  n.id = "nudge-3-1";
  n.text = std::move(text);
  n.source_chip = std::move(chip);
  n.evidence_revision = 3;
  n.created_ts = base::timefmt::to_utc(base::timefmt::Clock::time_point{} + std::chrono::hours(480000));
  n.ttl_ms = 8000;
  return n;
}

RelayTranscriptUpdate final_text(std::string text) {
  CopilotUtterance u;
  u.text = std::move(text);
  return {RelayUtterance{0, std::move(u), 0, 0, base::timefmt::to_utc(base::timefmt::Clock::now())}};
}

// A raw connection, for what the client library would never send.
int connect_raw(const std::string& endpoint) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the relay sends until it closes the connection.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string type_of(const RelayFrame& frame) {
  const auto line = frame_line(frame);
  const auto start = line.find(":\"") + 2;
  return line.substr(start, line.find('"', start) - start);
}

// An observer that stops reading while 512 long lines wait for it: once the socket
// holds all it takes, the relay's thread for it stays in a write, mid-frame, until the
// relay cuts it short or the write gives up a second later.
int stalled_observer(CaptureRelayServer& server) {
  for (int i = 0; i < 512; ++i) append_transcript(*server.state(), final_text(std::string(4000, 'x')));
  const auto& d = server.discovery();
  const int fd = connect_raw(d.endpoint);
  if (fd < 0) return fd;
  const std::string hello = hello_line(ClientHello{1, d.auth_token, ObserveAction{}});
  (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int queued = 0, before = -1;
  while (std::chrono::steady_clock::now() < deadline && (queued < (64 << 10) || queued != before)) {
    before = queued;
    std::this_thread::sleep_for(50ms);
    (void)::ioctl(fd, FIONREAD, &queued);
  }
  return fd;
}

class Relay : public ::testing::Test {
 protected:
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};
  std::unique_ptr<CaptureRelayServer> server;

  void SetUp() override { start(); }

  void start(std::optional<RelayAttachment> attachment = std::nullopt) {
    auto started = CaptureRelayServer::start(
        attachment ? EvidenceMode::CaptureRelayPartials : EvidenceMode::FinalOnly, std::move(attachment));
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }

  CaptureRelayDiscovery discovery() const {
    auto found = relay::discover(home / "capture-relay.json");
    EXPECT_TRUE(found) << found.error().text();
    return found ? *found : CaptureRelayDiscovery{};
  }

  relay::RelayObserver attach(RelayCursor cursor = {}) {
    auto observer = relay::RelayObserver::attach(discovery(), std::move(cursor));
    EXPECT_TRUE(observer) << observer.error().text();
    return std::move(*observer);
  }

  // Frames up to and including the first of type `until`, heartbeats left out.
  static std::vector<RelayFrame> read_until(relay::RelayObserver& observer, std::string_view until) {
    std::vector<RelayFrame> out;
    for (;;) {
      auto frame = observer.next();
      EXPECT_TRUE(frame) << frame.error().text();
      if (!frame) return out;
      const auto type = type_of(*frame);
      if (type != "heartbeat") out.push_back(*frame);
      if (type == until) return out;
    }
  }
};

// The program that owns the relay ends while a client's thread is in the middle of a
// frame: the relay's stop waits for that thread, so nothing the frames are written with
// is destroyed under it.
TEST(ProgramEnd, WhileARelayClientWritesItsLastFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)test_support::own_data_dir();
        auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
        if (!server) std::exit(2);
        if (stalled_observer(**server) < 0) std::exit(3);
        server->reset();
        test_support::end_as_main_does();
      },
      ::testing::ExitedWithCode(0), "");
}

// The tables records are written with outlive the program's end: a thread nobody
// waits for may still be writing a frame while the exit destroys the statics.
TEST(ProgramEnd, WhileAThreadNobodyWaitsForWritesFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> wrote{false};
        std::thread([] {
          for (;;) {
            (void)frame_line({RelayFrame::Shutdown{"capture owner stopped"}});
            wrote.store(true);
          }
        }).detach();
        while (!wrote.load()) std::this_thread::yield();
        test_support::end_as_main_does();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RelayFrames, LinesAreCompactTaggedFirstAndReadBack) {
  const RelayFrame gap{RelayFrame::Gap{"transcript", 0, 89}};
  EXPECT_EQ(frame_line(gap), R"({"type":"gap","stream":"transcript","requested_after":0,"available_from":89})"
                             "\n");
  CopilotUtterance u{4, 2, UpdateKind::Partial, "mic", "so the budget", std::nullopt, false, 1200, 0};
  base::timefmt::DateTime at = base::timefmt::to_utc(base::timefmt::Clock::time_point{});
  const RelayFrame transcript{RelayFrame::Transcript{7, {RelayUtterance{3, u, 0, 0, at}}}};
  EXPECT_EQ(frame_line(transcript),
            R"({"type":"transcript","seq":7,"update":{"kind":"utterance","session_epoch":3,"utterance":)"
            R"({"utterance_sequence":4,"revision":2,"update_kind":"partial","source":"mic","text":"so the budget",)"
            R"("speaker":null,"speaker_verified":false,"offset_ms":1200,"duration_ms":0},"producer_latency_ms":0,)"
            R"("source_audio_age_ms":0,"observed_at":"1970-01-01T00:00:00Z"}})"
            "\n");
  const RelayFrame frames[] = {
      {RelayFrame::Attached{1, "s", 42, EvidenceMode::CaptureRelayPartials, 5, 1}},
      transcript,
      {RelayFrame::Transcript{8, {RelaySuperseded{3, 4, 2, "finalized"}}}},
      {RelayFrame::Nudge{1, sample_nudge()}},
      {RelayFrame::Heartbeat{42, 5, 1, at}},
      {RelayFrame::CursorReset{"s", "why"}},
      gap,
      {RelayFrame::Published{1}},
      {RelayFrame::Error{"no"}},
      {RelayFrame::Shutdown{"capture owner stopped"}},
  };
  for (const auto& frame : frames) {
    auto back = parse_frame(frame_line(frame));
    ASSERT_TRUE(back) << back.error().text() << frame_line(frame);
    EXPECT_EQ(*back, frame) << frame_line(frame);
  }
  EXPECT_FALSE(parse_frame(R"({"type":"attach"})"));
}

TEST(RelayDiscovery, OnlyALiveRelayOfOurVersionIsFound) {
  test_support::TempDir home;
  const auto path = home / "capture-relay.json";
  // The relay's owner holds its lock for its life; a discovery beside a lock nobody
  // holds is a killed owner's, whatever pid it names.
  std::optional<test_support::LockHolder> owner;
  CaptureRelayDiscovery live;
  live.session_id = "s";
  live.owner_pid = test_support::own_pid();
  live.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
  live.started_at = live.heartbeat_at;
  const auto now = base::timefmt::to_time_point(live.heartbeat_at);
  const std::uint32_t dead = test_support::dead_pid();

  struct Case {
    std::function<void()> make;
    std::string want;
  };
  auto write = [&](CaptureRelayDiscovery d) { ASSERT_TRUE(relay::write_discovery(path, d)); };
  const std::string not_found =
      "no active capture relay was found; start a recording or Live Transcript first. Copilot did not open the "
      "microphone";
  const Case cases[] = {
      {[] {}, not_found},
      {[&] { fs::create_directory(path); }, not_found},  // there, but no file to read
      {[&] {
         fs::remove(path);
         test_support::write_text(path, "{\"v\":1,");
       },
       not_found},
      {[&] {
         auto d = live;
         d.v = 2;
         write(d);
       },
       "capture relay protocol 2 is not supported by this build (expected 1)"},
      {[&] {
         auto d = live;
         d.owner_pid = dead;
         write(d);
       },
       fmt::format("the capture relay belongs to process {}, which is no longer running", dead)},
      {[&] { write(live); }, fmt::format("the capture relay belongs to process {}, which is no longer running",
                                        test_support::own_pid())},
      {[&] {
         write(live);
         owner.emplace(relay::lock_for(path), "");
       },
       "found"},
  };
  for (const auto& c : cases) {
    c.make();
    auto found = relay::discover(path, now);
    EXPECT_EQ(found ? "found" : found.error().text(), c.want);
  }
  auto stale = relay::discover(path, now + 5s + 1ms);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "the capture relay heartbeat is stale; Copilot did not open a second microphone");
}

TEST_F(Relay, ALateObserverGetsAResetAGapAndTheNewest512InOrder) {
  for (int i = 0; i < 600; ++i) append_transcript(*server->state(), final_text(fmt::format("line {}", i + 1)));
  auto observer = attach();
  ASSERT_TRUE(std::holds_alternative<RelayFrame::CursorReset>(observer.first().value));
  EXPECT_EQ(std::get<RelayFrame::CursorReset>(observer.first().value).reason,
            "capture owner session changed; replaying the current relay buffer");
  auto gap = observer.next();
  ASSERT_TRUE(gap);
  EXPECT_EQ(*gap, (RelayFrame{RelayFrame::Gap{"transcript", 0, 89}}));
  for (std::uint64_t seq = 89; seq <= 600; ++seq) {
    auto frame = observer.next();
    ASSERT_TRUE(frame && std::holds_alternative<RelayFrame::Transcript>(frame->value)) << seq;
    ASSERT_EQ(std::get<RelayFrame::Transcript>(frame->value).seq, seq);
  }
  EXPECT_EQ(observer.cursor().transcript_seq, 600u);

  // Reconnecting with the kept cursor resumes without repeating anything.
  auto again = attach(observer.cursor());
  ASSERT_TRUE(std::holds_alternative<RelayFrame::Attached>(again.first().value));
  EXPECT_EQ(std::get<RelayFrame::Attached>(again.first().value).transcript_seq, 600u);
  auto beat = again.next();
  ASSERT_TRUE(beat);
  EXPECT_EQ(type_of(*beat), "heartbeat");
  append_transcript(*server->state(), final_text("line 601"));
  auto frames = read_until(again, "transcript");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(std::get<RelayFrame::Transcript>(frames[0].value).seq, 601u);

  // A cursor exactly one below the oldest entry needs no gap.
  auto exact = attach(RelayCursor{server->discovery().session_id, 89, 0});
  auto next = exact.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(type_of(*next), "transcript");
}

TEST_F(Relay, EachObserverReceivesAPublishedNudgeOnce) {
  auto first = attach();
  auto second = attach();
  auto published = relay::publish_nudge(discovery(), sample_nudge());
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(*published, 1u);
  for (auto* observer : {&first, &second}) {
    auto frames = read_until(*observer, "nudge");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (RelayFrame{RelayFrame::Nudge{1, sample_nudge()}}));
  }
  // Nothing repeats: the next thing either sees is the next transcript line.
  append_transcript(*server->state(), final_text("after"));
  for (auto* observer : {&first, &second}) EXPECT_EQ(read_until(*observer, "transcript").size(), 1u);
  EXPECT_EQ(first.cursor().nudge_seq, 1u);
}

TEST_F(Relay, HellosAndNudgesItWillNotTakeGetOneErrorAndChangeNothing) {
  const auto d = discovery();
  auto raw_hello = [&](const std::string& line) {
    const int fd = connect_raw(d.endpoint);
    EXPECT_GE(fd, 0);
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    auto answer = read_to_end(fd);
    ::close(fd);
    return answer;
  };
  const std::string observe = R"(,"action":{"type":"observe","cursor":{}}})";
  EXPECT_EQ(raw_hello(R"({"v":2,"auth_token":"wrong")" + observe + "\n"),
            R"({"type":"error","message":"unsupported protocol 2; expected 1"})"
            "\n");
  EXPECT_EQ(raw_hello(R"({"v":1,"auth_token":"wrong")" + observe + "\n"),
            R"({"type":"error","message":"capture relay authentication failed"})"
            "\n");
  // Unreadable hellos get no answer at all.
  EXPECT_EQ(raw_hello("not json\n"), "");
  EXPECT_EQ(raw_hello("\xff\xfe\n"), "");
  EXPECT_EQ(raw_hello(std::string(65u << 10, ' ')), "");

  auto wrong = d;
  wrong.auth_token = "0";
  auto refused = relay::RelayObserver::attach(wrong, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "capture relay authentication failed");

  Nudge v2 = sample_nudge();
  v2.v = 2;
  const std::pair<Nudge, std::string> nudges[] = {
      {v2, "unsupported nudge version 2; expected 1"},
      {sample_nudge(""), "nudge text must be 1 to 240 characters, not 0"},
      {sample_nudge(std::string(241, 'a')), "nudge text must be 1 to 240 characters, not 241"},
      {sample_nudge("ok", std::string(65, 'c')), "nudge source chip must be at most 64 characters, not 65"},
  };
  for (const auto& [nudge, want] : nudges) {
    auto published = relay::publish_nudge(d, nudge);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), "capture relay data was invalid: " + want);
  }
  // 240 characters of two bytes each are within bounds.
  std::string wide;
  for (int i = 0; i < 240; ++i) wide += "é";
  EXPECT_EQ(relay::publish_nudge(d, sample_nudge(wide, std::string(64, 'c'))), 1u);
  std::lock_guard lock(server->state()->mutex);
  EXPECT_EQ(server->state()->nudges.size(), 1u);
}

TEST_F(Relay, ASilentClientIsDroppedUnanswered) {
  const int fd = connect_raw(discovery().endpoint);
  ASSERT_GE(fd, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(fd), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  ::close(fd);
}

TEST_F(Relay, AClientThatVanishesMidStreamLeavesTheOwnerRunning) {
  {
    auto observer = attach();
    append_transcript(*server->state(), final_text("one"));
  }  // closed without a word, frames still on their way
  for (int i = 0; i < 200; ++i) append_transcript(*server->state(), final_text(std::string(2000, 'x')));
  std::this_thread::sleep_for(300ms);  // the observer's thread meets the closed socket
  auto later = attach(RelayCursor{server->discovery().session_id, 201, 0});
  EXPECT_TRUE(std::holds_alternative<RelayFrame::Attached>(later.first().value));
}

TEST_F(Relay, Serves32ClientsAndClosesTheNextUnanswered) {
  std::vector<relay::RelayObserver> observers;
  for (std::size_t i = 0; i < relay_client_limit; ++i) observers.push_back(attach());
  const auto d = discovery();
  const int extra = connect_raw(d.endpoint);
  ASSERT_GE(extra, 0);
  const std::string hello = hello_line(ClientHello{1, d.auth_token, ObserveAction{}});
  (void)::send(extra, hello.data(), hello.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(extra), "");
  ::close(extra);

  // A slot frees once its observer has gone and the relay noticed.
  observers.pop_back();
  bool attached = false;
  for (int i = 0; i < 100 && !attached; ++i) {
    attached = relay::RelayObserver::attach(d, {}).has_value();
    if (!attached) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(attached);
}

TEST_F(Relay, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const auto d = discovery();
  const std::string hello = hello_line(ClientHello{1, d.auth_token, ObserveAction{}});
  const pid_t child = ::fork();
  if (child == 0) {
    // The peer's credentials are its effective ids; the file system still sees root,
    // so the socket's own permissions do not turn it away first and only the relay's
    // check stands.
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    ::setfsuid(0);
    ::setfsgid(0);
    const int fd = connect_raw(d.endpoint);
    if (fd < 0) ::_exit(3);
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 1);  // closed unanswered
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Relay, FinalsComeFromTheEventLogAndPartialsFromTheCapture) {
  server.reset();
  RelayAttachment sidecar(7, 8, "recording-sidecar");
  start(sidecar);
  auto observer = attach();
  ASSERT_TRUE(events::append_event_strict(events::LiveUtteranceFinal{std::nullopt, "mic", "/t.md", 1, " \t ", {}, 0, 0}));
  ASSERT_TRUE(events::append_event_strict(
      events::LiveUtteranceFinal{std::nullopt, "mic", "/t.md", 2, "We can sign Friday", "Ana", 4000, 1500}));
  auto frames = read_until(observer, "transcript");
  ASSERT_EQ(frames.size(), 1u);
  const auto& update = std::get<RelayUtterance>(std::get<RelayFrame::Transcript>(frames[0].value).update.value);
  EXPECT_EQ(update.session_epoch, 0u);
  EXPECT_EQ(update.utterance.update_kind, UpdateKind::Final);
  EXPECT_EQ(update.utterance.text, "We can sign Friday");
  EXPECT_EQ(update.utterance.speaker, "Ana");
  EXPECT_EQ(update.utterance.revision, update.utterance.utterance_sequence);
  EXPECT_EQ(update.utterance.duration_ms, 1500u);

  ASSERT_TRUE(sidecar.try_publish({"mic", "so the", 2, 5, 3, 900}));
  frames = read_until(observer, "transcript");
  const auto& partial = std::get<RelayUtterance>(std::get<RelayFrame::Transcript>(frames[0].value).update.value);
  EXPECT_EQ(partial.session_epoch, 2u);
  EXPECT_EQ(partial.utterance.update_kind, UpdateKind::Partial);
  EXPECT_EQ(partial.utterance.utterance_sequence, 5u);
  EXPECT_EQ(partial.utterance.revision, 3u);
  EXPECT_EQ(partial.utterance.text, "so the");
}

// The program's log, where what a relay client thread writes waits until the test has
// looked (three seconds at most): a client thread still ending then is seen, unless the
// relay's stop waited for it.
class HeldOnClientThreads final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    if (std::string_view(name) != "relay-client") return;
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, 3s, [&] { return open_; });
  }
  void flush_() override {}

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The relay's stop ends every client thread it started before it returns: one in its
// stream, one that stopped reading mid-frame, one that never sent its hello; each logs as
// it ends, and that takes its time.
TEST_F(Relay, ItsStopEndsEveryClientThread) {
  const auto held = std::make_shared<HeldOnClientThreads>();
  const auto logged = std::make_shared<spdlog::logger>("relay-clients-held", held);
  logged->set_level(spdlog::level::debug);
  const auto program_log = spdlog::default_logger();
  spdlog::set_default_logger(logged);
  const int stalled = stalled_observer(*server);
  ASSERT_GE(stalled, 0);
  // Past the stalled one's lines, so this one waits in its stream.
  auto observer = attach(RelayCursor{server->discovery().session_id, 512, 0});
  const int silent = connect_raw(discovery().endpoint);
  ASSERT_GE(silent, 0);
  for (int i = 0; i < 400 && test_support::threads_named("relay-client") < 3; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(test_support::threads_named("relay-client"), 3u);
  server->shutdown_in_place();
  EXPECT_EQ(test_support::threads_named("relay-client"), 0u);
  held->open();
  for (int i = 0; i < 400 && test_support::threads_named("relay-client") > 0; ++i) std::this_thread::sleep_for(25ms);
  spdlog::set_default_logger(program_log);
  const auto frames = read_until(observer, "shutdown");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), (RelayFrame{RelayFrame::Shutdown{"capture owner stopped"}}));
  ::close(stalled);
  ::close(silent);
}

TEST_F(Relay, AnObserverIsToldWhenTheOwnerStops) {
  auto observer = attach();
  server->shutdown_in_place();
  auto frames = read_until(observer, "shutdown");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), (RelayFrame{RelayFrame::Shutdown{"capture owner stopped"}}));
  auto after = observer.next();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "capture relay I/O failed: capture relay closed the connection");
  EXPECT_FALSE(fs::exists(home / "capture-relay.json"));
  EXPECT_FALSE(fs::exists(home / "capture-relay.sock"));
}

}  // namespace relay_protocol_test
}  // namespace orvane::copilot

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "orvane/events/log.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/program_end.hpp"
#include "signing_seam.hpp"

namespace orvane::events_automations {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// The path of every webhook address here: it stands for the token a real hook URL holds.
constexpr std::string_view hook_path = "/hooks/T0KEN-in-the-path";

struct Received {
  httplib::Headers headers;
  std::string body;
  bool signature_ok = false;
};

// A receiver that checks each request's signature on its own (libcrypto directly, from
// the raw body and the timestamp header) and answers from a script; the last answer
// repeats. A 3xx answer points at `location`.
class Receiver {
 public:
  explicit Receiver(std::vector<int> script, std::string secret = "", std::string location = "")
      : script_(std::move(script)), secret_(std::move(secret)), location_(std::move(location)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const int status = script_.empty() ? 200 : script_[std::min(received_.size(), script_.size() - 1)];
      received_.push_back({req.headers, req.body, verifies(req)});
      res.status = status;
      if (status >= 300 && status < 400) res.set_header("Location", location_);
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a request made before the loop runs waits in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the loop runs would be lost, and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}{}", port_, hook_path); }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  bool verifies(const httplib::Request& req) const {
    const std::string message = req.get_header_value("X-Pellum-Timestamp") + "." + req.body;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size);
    std::string expected = "sha256=";
    for (unsigned int i = 0; i < size; ++i) expected += fmt::format("{:02x}", mac[i]);
    return req.get_header_value("X-Pellum-Signature") == expected;
  }

  std::vector<int> script_;
  std::string secret_, location_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

// A loopback port that accepts connections (the kernel does) and never answers, and
// one with nothing listening.
class SilentSocket {
 public:
  explicit SilentSocket(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) {
      ::listen(fd_, 16);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}{}", port_, hook_path); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every line the automations and the default logger write while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    old_ = spdlog::default_logger();
    spdlog::drop("orvane_core::automations");
    auto logger = std::make_shared<spdlog::logger>("orvane_core::automations", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
    auto fallback = std::make_shared<spdlog::logger>("", sink_);
    fallback->set_level(spdlog::level::debug);
    spdlog::set_default_logger(fallback);
  }
  ~CapturedLog() {
    spdlog::drop("orvane_core::automations");
    spdlog::set_default_logger(old_);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

std::string note_text(std::string_view extra = "") {
  return fmt::format(
      "---\ntitle: Pricing sync\ndate: 2026-10-20T15:00:00-03:00\ntype: meeting\nduration: 5m\n{}---\n\n"
      "## Summary\n\nWe agreed on the price.\n",
      extra);
}

class Delivering : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(note_, note_text());
    auto m = ReadyMeeting::read(note_);
    ASSERT_TRUE(m) << m.error().text();
    meeting_ = *m;
    auto s = ensure_secret(dir(), webhook_.id);
    ASSERT_TRUE(s) << s.error().text();
    secret_ = *s;
  }

  fs::path dir() const { return automations_dir(); }
  config::WebhookConfig hook(const std::string& url, bool enabled = true) const {
    auto w = webhook_;
    w.url = url;
    w.enabled = enabled;
    return w;
  }
  config::Config config_with(std::vector<config::WebhookConfig> hooks) const {
    config::Config c;
    c.automations.webhooks = std::move(hooks);
    return c;
  }
  std::vector<Delivery> log() const { return events::automations::read_deliveries(dir()); }

  TempDir home_;
  ScopedEnv data_{"ORVANE_DATA_DIR", (home_.path() / "data").string()};
  fs::path note_ = home_.path() / "Pricing sync.md";
  config::WebhookConfig webhook_{"wh_0000abcd", "Team hook", "", true, std::nullopt};
  ReadyMeeting meeting_;
  std::string secret_;
  const Pauses quick_{1ms, 1ms};
};

TEST_F(Delivering, RetriesOnlyWhatMayPassAndSignsEveryAttempt) {
  Receiver never({200}, secret_);
  struct Case {
    std::vector<int> script;
    std::uint32_t attempts;
    std::uint16_t status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{500, 500, 500}, 3, 500, "HTTP 500"},
      {{429, 200}, 2, 200, std::nullopt},
      {{503, 502, 201}, 3, 201, std::nullopt},
      {{404}, 1, 404, "HTTP 404"},
      {{301}, 1, 301, "HTTP 301"},  // not followed to the other receiver
      {{307}, 1, 307, "HTTP 307"},
      {{200}, 1, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front());
    Receiver receiver(c.script, secret_, never.url());
    const auto outcome = send_to(dir(), hook(receiver.url()), meeting_, config::Config{}, true, quick_);
    ASSERT_TRUE(outcome.delivery);
    EXPECT_EQ(outcome.kind, c.error ? SendOutcome::Kind::Failed : SendOutcome::Kind::Sent);
    EXPECT_EQ(outcome.delivery->attempts, c.attempts);
    EXPECT_EQ(outcome.delivery->status, c.status);
    EXPECT_EQ(outcome.delivery->error, c.error);
    EXPECT_EQ(outcome.delivery->ok, !c.error);
    EXPECT_EQ(log().back(), *outcome.delivery);

    const auto got = receiver.received();
    ASSERT_EQ(got.size(), c.attempts);
    std::set<std::string> ids;
    for (const auto& r : got) {
      EXPECT_TRUE(r.signature_ok);
      ids.insert(r.headers.find("X-Pellum-Delivery")->second);
      EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
      EXPECT_TRUE(r.headers.find("User-Agent")->second.starts_with("Pellum/"));
      EXPECT_EQ(r.headers.find("X-Pellum-Event")->second, "meeting.ready");
      EXPECT_EQ(r.body, got.front().body);
      EXPECT_EQ(nlohmann::json::parse(r.body).dump(), r.body);  // compact
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids.begin()->starts_with("dlv_"));
    EXPECT_EQ(ids.begin()->size(), 28u);
  }
  EXPECT_TRUE(never.received().empty());
}

TEST_F(Delivering, EachDeliveryHasItsOwnId) {
  Receiver receiver({200}, secret_);
  for (int i = 0; i < 2; ++i) send_to(dir(), hook(receiver.url()), meeting_, config::Config{}, true, {});
  const auto got = receiver.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].headers.find("X-Pellum-Delivery")->second, got[1].headers.find("X-Pellum-Delivery")->second);
}

TEST_F(Delivering, TransportFailuresAreRetriedAndNameOnlyTheHost) {
  CapturedLog captured;
  SilentSocket silent;
  SilentSocket closed(false);
  for (const auto* url : {&silent, &closed}) {
    const auto result = deliver(hook(url->url()), secret_, "{}", Pauses{1ms}, 300ms);
    EXPECT_EQ(result.attempts, 2u);
    EXPECT_EQ(result.status, std::nullopt);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("(127.0.0.1)"), std::string::npos) << *result.error;
    EXPECT_EQ(result.error->find("hooks"), std::string::npos) << *result.error;
  }
  EXPECT_NE(deliver(hook(silent.url()), secret_, "{}", {}, 200ms).error->find("Timeout"), std::string::npos);
}

TEST_F(Delivering, AddressSecretAndTrimming) {
  Receiver receiver({200}, secret_);
  // Refused addresses and a missing secret make no request: attempts 0, no status.
  struct Case {
    config::WebhookConfig webhook;
    std::string error;
  };
  auto other = hook(receiver.url());
  other.id = "wh_nosecret";
  other.name = "Lost";
  const Case cases[] = {
      {hook("http://192.168.1.20:8080/hooks/x"), "use https; plain http works only for this computer (localhost)"},
      {hook("ftp://127.0.0.1/x"), "the URL must start with https://"},
      {hook(""), "the URL must start with https://"},
      // Settings edited by hand: refused as they are read, never posted to.
      {hook(receiver.url() + "/a b"), "the URL must not contain spaces"},
      {hook(receiver.url() + "/\u202Egnp.x"), "the URL must not contain bidirectional control characters"},
      {other, "webhook Lost has no signing secret; remove and add it again"},
  };
  for (const auto& c : cases) {
    const auto outcome = send_to(dir(), c.webhook, meeting_, config::Config{}, false, {});
    ASSERT_TRUE(outcome.delivery);
    EXPECT_EQ(outcome.kind, SendOutcome::Kind::Failed);
    EXPECT_EQ(outcome.delivery->attempts, 0u);
    EXPECT_EQ(outcome.delivery->status, std::nullopt);
    EXPECT_EQ(outcome.delivery->error, c.error);
  }
  EXPECT_TRUE(receiver.received().empty());

  // The address is checked trimmed and posted trimmed.
  const auto padded = send_to(dir(), hook("  " + receiver.url() + "\n"), meeting_, config::Config{}, true, {});
  EXPECT_EQ(padded.kind, SendOutcome::Kind::Sent);
  EXPECT_EQ(receiver.received().size(), 1u);
}

TEST_F(Delivering, AnAttemptThatCannotBeSignedIsNotSent) {
  Receiver receiver({200}, secret_);
  signing_seam::ScopedMac failing(signing_seam::mac_call(),
                                  [](const EVP_MD*, const void*, int, const unsigned char*, std::size_t, unsigned char*,
                                     unsigned int*) -> unsigned char* { return nullptr; });
  const auto outcome = send_to(dir(), hook(receiver.url()), meeting_, config::Config{}, false, quick_);
  EXPECT_EQ(outcome.kind, SendOutcome::Kind::Failed);
  ASSERT_TRUE(outcome.delivery);
  EXPECT_EQ(outcome.delivery->attempts, 0u);
  EXPECT_EQ(outcome.delivery->status, std::nullopt);
  EXPECT_EQ(outcome.delivery->error, "the delivery could not be signed (libcrypto's HMAC failed)");
  EXPECT_TRUE(receiver.received().empty());
}

TEST_F(Delivering, AlreadySentOnlyForAnOkRealDeliveryOfTheSameRevision) {
  Receiver receiver({200}, secret_);
  Receiver failing({404}, secret_);
  const config::Config config;
  const auto real = [&](const config::WebhookConfig& w, const ReadyMeeting& m) {
    return send_to(dir(), w, m, config, false, {}).kind;
  };
  using K = SendOutcome::Kind;
  // A test delivery that succeeded does not count; a failed real one neither.
  EXPECT_EQ(send_to(dir(), hook(receiver.url()), meeting_, config, true, {}).kind, K::Sent);
  EXPECT_EQ(real(hook(failing.url()), meeting_), K::Failed);
  EXPECT_EQ(real(hook(receiver.url()), meeting_), K::Sent);
  EXPECT_EQ(real(hook(receiver.url()), meeting_), K::AlreadySent);
  // Tests are never suppressed; another webhook is still sent.
  EXPECT_EQ(send_to(dir(), hook(receiver.url()), meeting_, config, true, {}).kind, K::Sent);
  auto second = hook(receiver.url());
  second.id = "wh_second";
  ASSERT_TRUE(ensure_secret(dir(), second.id));
  EXPECT_EQ(real(second, meeting_), K::Sent);
  // An edited note is a new revision.
  write_text(note_, note_text("tags: [pricing]\n"));
  const auto edited = ReadyMeeting::read(note_);
  ASSERT_TRUE(edited);
  ASSERT_NE(edited->revision, meeting_.revision);
  EXPECT_EQ(real(hook(receiver.url()), *edited), K::Sent);
  EXPECT_EQ(receiver.received().size(), 5u);
  EXPECT_EQ(log().size(), 6u);  // AlreadySent writes nothing
}

TEST_F(Delivering, DisabledIsSkippedButTestableAndTestsTryOnce) {
  Receiver receiver({503}, secret_);
  const auto disabled = hook(receiver.url(), false);
  EXPECT_EQ(send_to(dir(), disabled, meeting_, config::Config{}, false, quick_).kind, SendOutcome::Kind::Disabled);
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_TRUE(log().empty());

  auto other = hook(receiver.url());
  other.id = "wh_other";
  const auto results = send_test(config_with({disabled, other}), meeting_, webhook_.id);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, disabled);
  const auto& outcome = results[0].second;
  EXPECT_EQ(outcome.kind, SendOutcome::Kind::Failed);
  EXPECT_EQ(outcome.delivery->attempts, 1u);
  EXPECT_EQ(outcome.delivery->status, 503);
  EXPECT_TRUE(outcome.delivery->test);
  const auto got = receiver.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers.find("X-Pellum-Event")->second, "meeting.ready");
  EXPECT_EQ(nlohmann::json::parse(got[0].body).at("test"), true);

  EXPECT_EQ(send_test(config_with({disabled, other}), meeting_, std::nullopt).size(), 2u);
  EXPECT_TRUE(send_test(config_with({disabled}), meeting_, "wh_absent").empty());
}

TEST_F(Delivering, TheAddressIsInNoLogLineOrRecord) {
  CapturedLog captured;
  Receiver receiver({500}, secret_);
  SilentSocket closed(false);
  const auto config = config_with({hook(receiver.url()), [&] {
                                     auto w = hook(closed.url());
                                     w.id = "wh_closed";
                                     return w;
                                   }()});
  ASSERT_TRUE(ensure_secret(dir(), "wh_closed"));
  on_meeting_ready(config, note_, Schedule{{1ms}, 2s});
  ASSERT_TRUE(wait_for_deliveries());
  ASSERT_EQ(log().size(), 2u);
  EXPECT_EQ(receiver.received().size(), 2u);
  const auto lines = captured.lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.find("meeting.ready delivery failed") != l.npos; }),
            2);
  const auto token = std::string(hook_path.substr(7));
  for (const auto& l : lines) EXPECT_EQ(l.find(token), std::string::npos) << l;
  EXPECT_EQ(read_text(dir() / "deliveries.jsonl").find(token), std::string::npos);
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home_.path() / "data", ec))
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      EXPECT_EQ(read_text(entry.path()).find(token), std::string::npos) << entry.path();
    }
}

class MeetingReadyNotice : public Delivering {
 protected:
  std::vector<events::MeetingReady> ready_events() const {
    std::vector<events::MeetingReady> out;
    for (const auto& e : events::read_events())
      if (auto* ready = std::get_if<events::MeetingReady>(&e.event)) out.push_back(*ready);
    return out;
  }
};

TEST_F(MeetingReadyNotice, EventForEveryNoteAndNothingMoreWithoutAnEnabledWebhook) {
  Receiver receiver({200}, secret_);
  const fs::path private_note = home_.path() / "Private.md";
  write_text(private_note, note_text("visibility: private\n"));
  on_meeting_ready(config::Config{}, note_);
  on_meeting_ready(config_with({hook(receiver.url(), false)}), private_note);
  EXPECT_TRUE(wait_for_deliveries());
  const auto events = ready_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].path, note_.string());
  EXPECT_EQ(events[0].meeting_id, meeting_.id);
  EXPECT_EQ(events[0].title, "Pricing sync");
  EXPECT_FALSE(events[0].restricted);
  EXPECT_EQ(events[1].title, "");
  EXPECT_TRUE(events[1].restricted);
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_FALSE(fs::exists(dir() / "deliveries.jsonl"));
}

// A finished note is delivered, and told in its event, under an id it alone holds,
// however another note of the library came to hold the one it held: two hand-written
// notes of one day, a copy of a note that writes its id, a copy of one that writes none;
// a note alone keeps its id and its bytes.
TEST_F(MeetingReadyNotice, EveryNoteIsDeliveredUnderAnIdItAloneHolds) {
  Receiver receiver({200}, secret_);
  const auto handwritten = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-10-21\nduration: 5m\n---\n\nNotes of {}.\n", title,
                       title);
  };
  const std::string keyed = handwritten("Standup").insert(std::string_view("---\n").size(), "meeting_id: 0123456789abcdef\n");
  const struct {
    const char* what;
    std::vector<std::string> texts;
  } cases[] = {
      {"two hand-written notes of one day", {handwritten("Standup"), handwritten("Review")}},
      {"a copy of a note that writes its id", {keyed, keyed}},
      {"a copy of a note that writes none", {handwritten("Standup"), handwritten("Standup")}},
      {"a note alone", {keyed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir library;
    auto config = config_with({hook(receiver.url())});
    config.output_dir = library.path();
    std::vector<fs::path> notes;
    fs::create_directories(library / "copies");
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      notes.push_back(library / (i == 0 ? "" : "copies") / fmt::format("note-{}.md", i));
      write_text(notes.back(), c.texts[i]);
    }
    const auto sent_before = receiver.received().size();
    const auto events_before = ready_events().size();
    for (const fs::path& note : notes) on_meeting_ready(config, note, Schedule{{1ms}, 5s});
    ASSERT_TRUE(wait_for_deliveries());
    const auto received = receiver.received();
    const auto events = ready_events();
    ASSERT_EQ(received.size() - sent_before, notes.size());
    ASSERT_EQ(events.size() - events_before, notes.size());
    std::map<std::string, std::string> sent;  // the id each note's delivery carried, by path
    for (std::size_t i = sent_before; i < received.size(); ++i) {
      const auto meeting = nlohmann::json::parse(received[i].body)["meeting"];
      EXPECT_EQ(meeting["url"], "pellum://meeting/" + meeting["id"].get<std::string>());
      sent[meeting["path"]] = meeting["id"];
    }
    std::set<std::string> ids;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const std::string id = sent[notes[i].string()];
      EXPECT_EQ(events[events_before + i].meeting_id, id);
      // The id each was handed is the one its note holds at the end, and no other note.
      EXPECT_EQ(note::markdown::meeting_id(read_text(notes[i])), id) << notes[i];
      ids.insert(id);
    }
    EXPECT_EQ(ids.size(), notes.size());
    if (notes.size() == 1) {
      EXPECT_EQ(*ids.begin(), "0123456789abcdef");
      EXPECT_EQ(read_text(notes.front()), keyed);
    }
  }
}

TEST_F(MeetingReadyNotice, FilteredOrUnreadableNotesSendNothing) {
  CapturedLog captured;
  Receiver receiver({200}, secret_);
  const fs::path memo = home_.path() / "Memo.md";
  write_text(memo, note_text().replace(note_text().find("type: meeting"), 13, "type: memo"));
  const fs::path broken = home_.path() / "Broken.md";
  write_text(broken, "---\ntitle: [unclosed\n---\n");
  const auto config = config_with({hook(receiver.url())});
  on_meeting_ready(config, memo);
  on_meeting_ready(config, broken);
  on_meeting_ready(config, home_.path() / "missing.md");
  EXPECT_TRUE(wait_for_deliveries());
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_EQ(ready_events().size(), 1u);  // the memo's; an unreadable note has none
  const auto lines = captured.lines();
  const auto has = [&](std::string_view text) {
    return std::ranges::count_if(lines, [&](const auto& l) { return l.find(text) != l.npos; });
  };
  EXPECT_EQ(has("meeting.ready: not sent meeting="), 1);
  EXPECT_EQ(has("it is a memo, and only meetings are sent"), 1);
  EXPECT_EQ(has("meeting.ready: cannot read the finished note"), 2);
}

TEST_F(MeetingReadyNotice, AProgramThatReturnsStillDeliversAndLogs) {
  // The first answer fails, so the delivery is still waiting to retry when the child
  // leaves main; the program's end waits for it.
  Receiver receiver({500, 200}, secret_);
  const auto config = config_with({hook(receiver.url())});
  test_support::ForkedChild child([&] {
    on_meeting_ready(config, note_, Schedule{{300ms}, 5s});
    test_support::end_as_main_does();
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(receiver.received().size(), 2u);
  const auto logged = log();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].ok);
  EXPECT_EQ(logged[0].attempts, 2u);
  EXPECT_FALSE(logged[0].test);
}

// Waits (polling, well within any load) until `done` holds; false past the deadline.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(MeetingReadyNotice, AKilledWorkersDeliveryStaysPendingAndTheNextRunSendsIt) {
  Receiver receiver({500, 200}, secret_);
  const auto config = config_with({hook(receiver.url())});
  {
    // The first attempt fails and the retry waits; the process is killed meanwhile.
    test_support::ForkedChild child([&] {
      on_meeting_ready(config, note_, Schedule{{10min}, 5s});
      std::this_thread::sleep_for(10min);
      return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([&] { return receiver.received().size() == 1; }));
    // Killed once the answer is in the record, as the retry's wait is.
    ASSERT_TRUE(eventually([&] {
      const auto left = list_pending(dir());
      return left.size() == 1 && left[0].record.attempts == std::vector<std::string>{"HTTP 500"};
    }));
  }  // SIGKILL
  EXPECT_FALSE(fs::exists(dir() / "deliveries.jsonl"));
  // A writer stopped between its staging copy and the rename leaves the copy, a whole
  // record under a name from a dot on: neither listed nor sent.
  {
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(pending_dir(dir())))
      if (entry.path().extension() == ".json") records.push_back(entry.path());
    ASSERT_EQ(records.size(), 1u);
    fs::copy_file(records[0], records[0].parent_path() / (".tmpAbC123." + records[0].filename().string()));
  }
  auto pending = list_pending(dir());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].running);
  EXPECT_EQ(pending[0].record.webhook_id, webhook_.id);
  EXPECT_EQ(pending[0].record.meeting_id, meeting_.id);
  EXPECT_EQ(pending[0].record.revision, meeting_.revision);
  EXPECT_EQ(pending[0].record.note, note_.string());
  EXPECT_EQ(pending[0].record.runs, 1u);
  EXPECT_EQ(pending[0].record.attempts, std::vector<std::string>{"HTTP 500"});

  resume_pending_deliveries(config, Schedule{{1ms}, 5s});
  ASSERT_TRUE(wait_for_deliveries());
  ASSERT_EQ(receiver.received().size(), 2u);
  EXPECT_TRUE(receiver.received()[1].signature_ok);
  const auto logged = log();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].ok);
  EXPECT_EQ(logged[0].attempts, 2u);  // the stopped run's and the resumed one's
  EXPECT_EQ(logged[0].revision, meeting_.revision);
  EXPECT_TRUE(list_pending(dir()).empty());

  // Sent once: neither a later run nor the same notice sends it again.
  resume_pending_deliveries(config, Schedule{{1ms}, 5s});
  on_meeting_ready(config, note_, Schedule{{1ms}, 5s});
  ASSERT_TRUE(wait_for_deliveries());
  EXPECT_EQ(receiver.received().size(), 2u);
  EXPECT_TRUE(list_pending(dir()).empty());
}

TEST_F(MeetingReadyNotice, ARunKilledDuringEachRequestIsLoggedWithEveryAttempt) {
  SilentSocket silent;  // takes each request and never answers
  const auto config = config_with({hook(silent.url())});
  for (std::size_t run = 1; run <= pending_runs_max; ++run) {
    SCOPED_TRACE(run);
    test_support::ForkedChild child([&] {
      if (run == 1) on_meeting_ready(config, note_, Schedule{{}, 10min});
      else resume_pending_deliveries(config, Schedule{{}, 10min});
      std::this_thread::sleep_for(10min);
      return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(eventually([&] {
      const auto pending = list_pending(dir());
      return pending.size() == 1 && pending[0].record.attempts.size() == run;
    }));
  }  // SIGKILL, each time with its request under way
  resume_pending_deliveries(config, Schedule{{}, 10min});
  ASSERT_TRUE(wait_for_deliveries());
  const auto logged = log();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_FALSE(logged[0].ok);
  EXPECT_EQ(logged[0].attempts, 3u);
  const std::string lost(unanswered_attempt);
  EXPECT_EQ(logged[0].error,
            "stopped 3 times after 3 attempts (1: " + lost + "; 2: " + lost + "; 3: " + lost + "); not tried again");
  EXPECT_TRUE(list_pending(dir()).empty());
}

TEST_F(MeetingReadyNotice, ALeftPendingDeliveryIsResumedOnlyWhenItStillStands) {
  Receiver receiver({200}, secret_);
  const auto record = [&](std::uint32_t runs = 1, std::vector<std::string> attempts = {}) {
    return PendingDelivery{webhook_.id, meeting_.id, meeting_.revision, "Pricing sync", note_.string(),
                           base::timefmt::to_local(base::timefmt::Clock::now()), runs, std::move(attempts)};
  };
  const std::string lost(unanswered_attempt);
  // What a process that died leaves: the record, its lock free.
  const auto leave = [&](PendingDelivery r) { ASSERT_TRUE(PendingClaim::start(dir(), std::move(r)).value()); };
  struct Case {
    std::string name;
    std::function<void(config::Config&)> arrange;
    std::size_t sent;
    std::optional<std::string> logged;  // the failed line's error; none: no line
    std::uint32_t attempts = 0;         // the line's count
  };
  const std::string edited = note_text("tags: [edited]\n");
  const Case cases[] = {
      {"resumed", [&](config::Config&) { leave(record()); }, 1, std::nullopt, 1},
      {"webhook removed", [&](config::Config& c) { leave(record()); c.automations.webhooks.clear(); }, 0, std::nullopt},
      {"webhook off", [&](config::Config& c) { leave(record()); c.automations.webhooks[0].enabled = false; }, 0,
       std::nullopt},
      {"note edited", [&](config::Config&) { leave(record()); write_text(note_, edited); }, 0,
       "stopped before it was sent; the note has changed or gone since"},
      {"note gone", [&](config::Config&) { leave(record()); fs::remove(note_); }, 0,
       "stopped before it was sent; the note has changed or gone since"},
      {"conditions now fail", [&](config::Config& c) { leave(record()); c.automations.min_duration_secs = 3600; }, 0,
       "stopped before it was sent; now not sent: it lasted 300s, under the 3600s minimum"},
      {"stopped too often", [&](config::Config&) { leave(record(pending_runs_max)); }, 0,
       "stopped 3 times before it was sent; not tried again"},
      // The receiver may have had a request from each stopped run: each is told.
      {"stopped too often while sending", [&](config::Config&) { leave(record(pending_runs_max, {lost, lost, lost})); },
       0,
       "stopped 3 times after 3 attempts (1: " + lost + "; 2: " + lost + "; 3: " + lost + "); not tried again", 3},
      {"note edited after an answer", [&](config::Config&) { leave(record(1, {"HTTP 503"})); write_text(note_, edited); },
       0, "stopped after 1 attempt (1: HTTP 503); the note has changed or gone since", 1},
      {"resumed after attempts", [&](config::Config&) { leave(record(2, {"HTTP 500", lost})); }, 1, std::nullopt, 3},
      // Its id is never sent for two notes: both are given one of their own, and so changed.
      {"a copy made since",
       [&](config::Config& c) {
         leave(record());
         c.output_dir = home_.path();
         fs::create_directories(home_.path() / "copies");
         write_text(home_.path() / "copies" / "Pricing sync.md", note_text());
       },
       0, "stopped before it was sent; the note has changed or gone since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(note_, note_text());
    fs::remove(dir() / "deliveries.jsonl");
    const auto before = receiver.received().size();
    auto config = config_with({hook(receiver.url())});
    c.arrange(config);
    resume_pending_deliveries(config, Schedule{{1ms}, 5s});
    ASSERT_TRUE(wait_for_deliveries());
    EXPECT_EQ(receiver.received().size() - before, c.sent);
    const auto lines = log();
    if (c.sent) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ok);
      EXPECT_EQ(lines[0].attempts, c.attempts);
    } else if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_FALSE(lines[0].ok);
      EXPECT_EQ(lines[0].attempts, c.attempts);
      EXPECT_EQ(lines[0].meeting_id, meeting_.id);
      EXPECT_EQ(lines[0].error, c.logged);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(list_pending(dir()).empty());
  }
}

TEST_F(MeetingReadyNotice, APendingDeliveryALiveProcessHoldsOrTheLogHasIsNotSentAgain) {
  Receiver receiver({200}, secret_);
  const auto config = config_with({hook(receiver.url())});
  const PendingDelivery record{webhook_.id, meeting_.id, meeting_.revision, "Pricing sync", note_.string(),
                               base::timefmt::to_local(base::timefmt::Clock::now())};
  {
    // Held: its process is sending it now, and so is the same notice here.
    auto held = PendingClaim::start(dir(), record);
    ASSERT_TRUE(held && *held);
    resume_pending_deliveries(config, Schedule{{1ms}, 5s});
    on_meeting_ready(config, note_, Schedule{{1ms}, 5s});
    ASSERT_TRUE(wait_for_deliveries());
    EXPECT_TRUE(receiver.received().empty());
    const auto pending = list_pending(dir());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].running);
  }
  // Logged as delivered, then stopped before the record went: nothing is sent twice.
  send_to(dir(), hook(receiver.url()), meeting_, config, false, {});
  ASSERT_EQ(receiver.received().size(), 1u);
  resume_pending_deliveries(config, Schedule{{1ms}, 5s});
  ASSERT_TRUE(wait_for_deliveries());
  EXPECT_EQ(receiver.received().size(), 1u);
  EXPECT_EQ(log().size(), 1u);
  EXPECT_TRUE(list_pending(dir()).empty());
}

}  // namespace
}  // namespace orvane::events_automations

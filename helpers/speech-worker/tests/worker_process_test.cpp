// The real worker program, started as its client starts it: whole exchanges and the
// exit status each way of ending gives, its ceilings, and the peers it refuses.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "frames.hpp"
#include "orvane/platform/speech_transport.hpp"
#include "orvane/storage/process.hpp"
#include "orvane/test_support/reachable_program.hpp"
#include "orvane/transcribe/speech_worker_receipt.hpp"
#include "orvane/transcribe/speech_worker_wire.hpp"
#include "service.hpp"

namespace orvane::speech_worker {
namespace {

namespace transport = platform::speech_transport;
namespace wire = transcribe::speech_worker_wire;
using xpc_transport::Data;
using namespace testing;

// The transport as the program builds it: its workers started through storage.
transport::WorkerTransport& workers() {
  static const auto transport = transport::speech_worker_transport(storage::process::start_worker);
  return *transport;
}

// A client that speaks to the worker one request at a time.
class Client {
 public:
  Client() {
    auto started = workers().start(SPEECH_WORKER_PATH);
    if (!started) ADD_FAILURE() << started.error().text();
    channel_.emplace(std::move(*started));
  }
  std::optional<Dictionary> send(Dictionary request, bool with_nonce = true) {
    if (with_nonce && !nonce_.empty()) request.set("service_nonce", Data{nonce_});
    if (!transport::send_message(channel_->fd(), wire::encode(request))) return std::nullopt;
    auto payload = transport::receive_message(channel_->fd());
    if (!payload) return std::nullopt;
    auto reply = wire::decode(*payload);
    if (reply && reply->data("service_nonce")) nonce_ = std::string(*reply->data("service_nonce"));
    return reply;
  }
  Dictionary command(std::string_view name) {
    Dictionary d;
    d.set("command", std::string(name));
    return d;
  }
  // Uploads `frame` whole and finishes; the reply to "finish".
  std::optional<Dictionary> upload(std::string_view frame) {
    std::uint64_t sequence = 0;
    for (std::size_t at = 0; at < frame.size(); at += piece_bytes, ++sequence) {
      Dictionary chunk = command("chunk");
      chunk.set("sequence", sequence);
      chunk.set("data", Data{std::string(frame.substr(at, piece_bytes))});
      auto reply = send(chunk);
      if (!reply || !reply->flag("ok")) return reply;
    }
    Dictionary finish = command("finish");
    finish.set("sequence", sequence);
    return send(finish);
  }
  std::string download(std::uint64_t length) {
    std::string response;
    while (response.size() < length) {
      Dictionary pull = command("pull");
      pull.set("offset", static_cast<std::uint64_t>(response.size()));
      auto reply = send(pull);
      if (!reply || !reply->data("data")) break;
      response += *reply->data("data");
    }
    return response;
  }
  void close_socket() { ::shutdown(channel_->fd(), SHUT_RDWR); }
  // The worker's exit status once it has ended.
  int exit_status() {
    channel_->wait_exited();
    return channel_->reap().value_or(-1);
  }
  pid_t pid() const { return channel_->pid(); }

 private:
  std::optional<transport::WorkerChannel> channel_;
  std::string nonce_;
};

TEST(WorkerProcess, TheSelfTestRoundTrip) {
  const std::vector<float> samples = ramp(16000);
  Client client;
  auto begun = client.send(client.command("begin"));
  ASSERT_TRUE(begun && begun->flag("ok"));
  EXPECT_FALSE(begun->flag("terminal"));
  EXPECT_EQ(begun->data("service_nonce")->size(), 16u);
  auto finished = client.upload(frame_of(metadata(16000, true, "dictation"), samples));
  ASSERT_TRUE(finished && finished->flag("ok"));
  const std::string receipt = client.download(*finished->u64("length"));
  EXPECT_EQ(transcribe::apple_speech_worker::accept_receipt(receipt, samples), false);
  EXPECT_EQ(client.exit_status(), exit_done);
}

TEST(WorkerProcess, ATranscriptionIsAnsweredUnsupported) {
  Client client;
  ASSERT_TRUE(client.send(client.command("begin")));
  auto finished = client.upload(frame_of(metadata(3, false), {0.1f, 0.2f, 0.3f}));
  ASSERT_TRUE(finished && finished->flag("ok"));
  const std::string response = client.download(*finished->u64("length"));
  EXPECT_NE(
      response.find(R"j("error":"unsupportedRuntime(\"SpeechAnalyzer types are unavailable on this device.\")")j"),
      std::string::npos)
      << response;
  EXPECT_NE(response.find(R"("runtimeSupported":false)"), std::string::npos);
  EXPECT_EQ(client.exit_status(), exit_done);
}

TEST(WorkerProcess, EachWayOfEndingHasItsExitStatus) {
  struct Case {
    std::string name;
    std::function<void(Client&)> play;
    int status;
  };
  const Case cases[] = {
      {"abort after begin",
       [](Client& c) {
         c.send(c.command("begin"));
         auto r = c.send(c.command("abort"));
         EXPECT_TRUE(r && r->flag("ok") && r->flag("terminal"));
       },
       exit_done},
      {"a refused chunk",
       [](Client& c) {
         c.send(c.command("begin"));
         Dictionary chunk = c.command("chunk");
         chunk.set("sequence", std::uint64_t{1});
         chunk.set("data", Data{"x"});
         auto r = c.send(chunk);
         EXPECT_TRUE(r && !r->flag("ok") && r->flag("terminal"));
       },
       exit_done},
      {"a wrong nonce",
       [](Client& c) {
         c.send(c.command("begin"));
         Dictionary abort = c.command("abort");
         abort.set("service_nonce", Data{std::string(16, '\0')});
         auto r = c.send(abort, false);
         EXPECT_TRUE(r && !r->flag("ok") && r->flag("terminal"));
       },
       exit_protocol_violation},
      {"no command after begin",
       [](Client& c) {
         c.send(c.command("begin"));
         EXPECT_FALSE(c.send(c.command("pause")));  // no reply, the worker is gone
       },
       exit_protocol_violation},
      {"the client gone mid-upload",
       [](Client& c) {
         c.send(c.command("begin"));
         Dictionary chunk = c.command("chunk");
         chunk.set("sequence", std::uint64_t{0});
         chunk.set("data", Data{"OASPCM1"});
         c.send(chunk);
         c.close_socket();
       },
       exit_connection_lost},
      {"the client gone before begin", [](Client& c) { c.close_socket(); }, exit_connection_lost},
  };
  for (const auto& c : cases) {
    Client client;
    c.play(client);
    EXPECT_EQ(client.exit_status(), c.status) << c.name;
  }
}

TEST(WorkerProcess, TheCeilingsAreInPlace) {
  Client client;
  // The reply to "begin" comes after the ceilings: the worker installs them first.
  ASSERT_TRUE(client.send(client.command("begin")));
  std::ifstream limits("/proc/" + std::to_string(client.pid()) + "/limits");
  std::string line, processes, address;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max processes")) processes = line;
    if (line.starts_with("Max address space")) address = line;
  }
  EXPECT_NE(processes.find(" 1 "), std::string::npos) << processes;
  EXPECT_EQ(address.find("unlimited"), std::string::npos) << address;
  client.send(client.command("abort"));
  EXPECT_EQ(client.exit_status(), exit_done);
}

TEST(WorkerProcess, ACeilingThatCannotBeInstalledEndsTheStart) {
  // A hard address-space limit below what the worker asks for, which only a process
  // without the privilege to raise limits cannot lift.
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to drop root's privilege to";
  // Started from a copy "nobody" may reach: the build tree may lie below a private folder.
  const test_support::ReachableProgram program(SPEECH_WORKER_PATH);
  std::string libraries = "LD_LIBRARY_PATH=" + program.library_path();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t worker = ::fork();
  if (worker == 0) {
    if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) _exit(2);
    const rlimit low{768ull << 20, 768ull << 20};
    if (::setrlimit(RLIMIT_AS, &low) != 0) _exit(3);
    ::dup2(pair[1], transport::worker_connection_fd);
    char* const argv[] = {const_cast<char*>(program.path().c_str()), nullptr};
    char* const env[] = {program.library_path().empty() ? nullptr : libraries.data(), nullptr};
    ::execve(program.path().c_str(), argv, env);
    _exit(127);
  }
  ::close(pair[1]);
  int status = 0;
  ::waitpid(worker, &status, 0);
  ::close(pair[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exit_startup_failed);
}

TEST(WorkerProcess, ExtraArgumentsAreRefused) {
  const std::string arg = "--serve";
  auto started = workers().start(SPEECH_WORKER_PATH, std::span(&arg, 1));
  ASSERT_TRUE(started) << started.error().text();
  started->wait_exited();
  EXPECT_EQ(started->reap(), 64);
}

// A connection accepted from a child that connected as `uid` (or as us), handed to a
// worker this process starts: the worker's peer is that child, not its parent.
int worker_exit_for_foreign_peer(std::optional<uid_t> uid) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "pellum-speech-test-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: no file to permit
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 1) != 0) return -1;
  const pid_t peer = ::fork();
  if (peer == 0) {
    if (uid && ::setuid(*uid) != 0) _exit(2);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(3);
    Dictionary begin;
    begin.set("command", std::string("begin"));
    (void)transport::send_message(s, wire::encode(begin));
    // Refused: the worker ends without a reply.
    _exit(transport::receive_message(s) ? 4 : 0);
  }
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  const pid_t worker = ::fork();
  if (worker == 0) {
    ::dup2(accepted, transport::worker_connection_fd);
    char* const argv[] = {const_cast<char*>(SPEECH_WORKER_PATH), nullptr};
    char* const env[] = {nullptr};
    ::execve(SPEECH_WORKER_PATH, argv, env);
    _exit(127);
  }
  ::close(accepted);
  int status = 0, peer_status = 0;
  ::waitpid(worker, &status, 0);
  ::waitpid(peer, &peer_status, 0);
  EXPECT_TRUE(WIFEXITED(peer_status) && WEXITSTATUS(peer_status) == 0) << "the peer got a reply";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkerProcess, APeerThatIsNotTheParentIsRefused) {
  EXPECT_EQ(worker_exit_for_foreign_peer(std::nullopt), exit_connection_lost);
}

TEST(WorkerProcess, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  EXPECT_EQ(worker_exit_for_foreign_peer(nobody->pw_uid), exit_connection_lost);
}

}  // namespace
}  // namespace orvane::speech_worker

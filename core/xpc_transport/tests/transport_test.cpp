// The shared client session against the fake service: admission, nonce binding, the
// handshake's outcomes, chunk and pull checks, and the settlement that decides whether
// the client needs a restart.
#include "orvane/xpc_transport/transport.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "orvane/test_support/xpc_fake_service.hpp"

namespace xpc_transport_test {

using namespace orvane::xpc_transport;
using orvane::test_support::FakeXpcService;
using namespace std::chrono_literals;

std::int32_t sealed(const char*, const char*, const std::uint8_t*, std::size_t) { return 0; }

const ClientSpec graph_spec{"policy graph",
                            "com.pellum.graph-worker",
                            "graph worker authority bundle path",
                            "the application bundle did not seal the graph worker authority",
                            "policy graph XPC service is busy with another projection",
                            117'440'512,
                            33'554'432,
                            0,
                            &sealed};

const ServiceAuthority authority{"/Applications/Pellum.app/Contents/XPCServices/com.pellum.graph-worker.xpc",
                                 CodeHash{0xab, 0x01}, true};

InputReader bytes_of(std::string input) {
  auto at = std::make_shared<std::size_t>(0);
  return [input = std::move(input), at](std::span<char> out) -> std::expected<std::size_t, orvane::IoError> {
    const std::size_t n = std::min(out.size(), input.size() - *at);
    std::copy_n(input.data() + *at, n, out.data());
    *at += n;
    return n;
  };
}

struct Client {
  ClientGate gate;
  FakeXpcService service;
  std::expected<std::string, XpcError> session(std::string input = "input", std::chrono::nanoseconds budget = 20s,
                                                  const ClientSpec& spec = graph_spec) {
    return run_client_session(spec, gate, authority, bytes_of(std::move(input)), budget, service);
  }
};

using Tamper = std::function<void(const Dictionary&, FakeXpcService::Step&)>;

Tamper on(std::string command, std::function<void(FakeXpcService::Step&)> change) {
  return [command, change](const Dictionary& request, FakeXpcService::Step& step) {
    if (request.string("command") == command) change(step);
  };
}

Dictionary& reply_of(FakeXpcService::Step& step) { return std::get<Dictionary>(step.reply); }

TEST(XpcClientSession, StreamsChunksPullsAndSettles) {
  for (std::size_t size : {std::size_t{61'440}, std::size_t{61'441}}) {
    Client run;
    const std::string input(size, 'f');
    auto got = run.session(input);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, run.service.state->response);
    EXPECT_EQ(run.service.state->received, input);
    const auto sent = run.service.sent();
    const std::size_t chunks = size == 61'440 ? 1 : 2;
    ASSERT_EQ(sent.size(), 1 + chunks + 1 + 2);  // begin, chunks, finish, two pulls of 7 bytes
    EXPECT_EQ(sent[0].find("service_nonce"), nullptr);  // the first request carries no nonce
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].data("service_nonce"), std::string(16, '\x5a')) << i;
    EXPECT_EQ(sent[chunks].u64("sequence"), chunks - 1);
    EXPECT_EQ(sent[chunks + 1].string("command"), "finish");
    EXPECT_EQ(sent[chunks + 1].u64("sequence"), chunks);
    EXPECT_EQ(sent[chunks + 2].u64("offset"), 0u);
    EXPECT_EQ(sent.back().u64("offset"), 7u);
    EXPECT_EQ(run.service.connected_to, "com.pellum.graph-worker");
    EXPECT_EQ(run.service.state->requirement,
              "identifier \"com.pellum.graph-worker\" and cdhash H\"ab01000000000000000000000000000000000000\" and "
              "anchor apple generic and certificate leaf[subject.OU] = \"0000000000\"");
    EXPECT_TRUE(run.service.state->handler_before_resume);
    EXPECT_FALSE(run.gate.restart_required);
  }
}

TEST(XpcClientSession, EmptyResponseNeedsNoPull) {
  Client run;
  run.service.state->response.clear();
  auto got = run.session();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "");
  EXPECT_EQ(run.service.commands(), (std::vector<std::string>{"begin", "chunk", "finish"}));
  EXPECT_FALSE(run.gate.restart_required);
}

TEST(XpcClientSession, FailuresAfterTheHandshakeSettleWithAbort) {
  struct Case {
    const char* name;
    Tamper tamper;
    std::string want;
  };
  const Case cases[] = {
      {"chunk refused", on("chunk", [](auto& s) { reply_of(s).set("ok", false); }),
       "policy graph XPC service rejected an input chunk"},
      {"finish refused", on("finish", [](auto& s) { reply_of(s).set("ok", false); }),
       "policy graph XPC worker failed closed"},
      {"length over the budget", on("finish", [](auto& s) { reply_of(s).set("length", std::uint64_t{33'554'433}); }),
       "policy graph XPC response exceeded its byte budget"},
      {"pull refused", on("pull", [](auto& s) { reply_of(s).set("ok", false); }),
       "policy graph XPC service rejected a response pull"},
      {"pull of 0 bytes", on("pull", [](auto& s) { reply_of(s).set("data", Data{}); }),
       "policy graph XPC service returned an invalid response chunk"},
      {"pull without data", on("pull", [](auto& s) { reply_of(s) = Dictionary{}, reply_of(s).set("ok", true),
                                                   reply_of(s).set("service_nonce", Data{std::string(16, '\x5a')}); }),
       "policy graph XPC service returned an invalid response chunk"},
      {"pull over 61,440 bytes",
       on("pull", [](auto& s) { reply_of(s).set("data", Data{std::string(61'441, 'x')}); }),
       "policy graph XPC service returned an invalid response chunk"},
      {"pull past the length", on("pull", [](auto& s) { reply_of(s).set("data", Data{std::string(13, 'x')}); }),
       "policy graph XPC service returned an invalid response chunk"},
      {"peer refused", on("finish", [](auto& s) { s.reply = ErrorObject::ConnectionInvalid; }),
       "policy graph XPC peer was unavailable or unauthenticated; policy graph XPC transport failed before terminal "
       "acknowledgement"},
  };
  for (const auto& c : cases) {
    Client run;
    run.service.state->tamper = c.tamper;
    auto got = run.session();
    ASSERT_FALSE(got) << c.name;
    // A peer that is gone cannot be asked to abort: its exit stays unconfirmed.
    const bool gone = std::string_view(c.name) == "peer refused";
    EXPECT_EQ(got.error().text(), c.want) << c.name;
    EXPECT_EQ(run.service.commands().back(), gone ? "finish" : "abort") << c.name;
    EXPECT_EQ(run.gate.restart_required, gone) << c.name;
  }
}

TEST(XpcClientSession, InputBudgetAndReadFailure) {
  ClientSpec small = graph_spec;
  small.input_budget = 61'440;
  Client over;
  auto got = over.session(std::string(61'441, 'i'), 20s, small);
  EXPECT_EQ(got.error().text(), "policy graph input exceeded its byte budget");
  EXPECT_EQ(over.service.commands(), (std::vector<std::string>{"begin", "chunk", "abort"}));

  Client broken;
  const InputReader failing = [](std::span<char>) -> std::expected<std::size_t, orvane::IoError> {
    return std::unexpected(orvane::IoError(orvane::IoErrorKind::Other, "policy graph source count overflowed"));
  };
  got = run_client_session(graph_spec, broken.gate, authority, failing, 20s, broken.service);
  EXPECT_EQ(got.error().text(), "policy graph input stream could not be read");
  EXPECT_EQ(broken.service.commands(), (std::vector<std::string>{"begin", "abort"}));
}

TEST(XpcClientSession, HandshakeOutcomes) {
  struct Case {
    const char* name;
    Tamper tamper;
    std::string want;
    bool restart;
  };
  const auto refuse = [](bool terminal, bool exits) {
    return on("begin", [terminal, exits](auto& s) {
      reply_of(s).set("ok", false);
      if (terminal) reply_of(s).set("terminal", true);
      s.exit_after = exits;
    });
  };
  const Case cases[] = {
      {"busy", on("begin", [](auto& s) { reply_of(s).set("ok", false), reply_of(s).set("busy", true); }),
       "policy graph XPC service is busy with another projection", false},
      {"refused, no terminal", refuse(false, false),
       "policy graph XPC service rejected its content-free handshake; policy graph XPC handshake had no terminal "
       "acknowledgement",
       true},
      {"refused, terminal and exited", refuse(true, true), "policy graph XPC service rejected its content-free handshake",
       false},
      {"refused, terminal, never exits", refuse(true, false),
       "policy graph XPC service rejected its content-free handshake; policy graph XPC service exit exceeded its "
       "wall-clock budget",
       true},
  };
  for (const auto& c : cases) {
    Client run;
    run.service.state->tamper = c.tamper;
    // Short: one case waits for an exit that never comes.
    auto got = run.session("input", 300ms);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
    EXPECT_EQ(run.service.commands(), std::vector<std::string>{"begin"}) << c.name;
    EXPECT_EQ(run.gate.restart_required, c.restart) << c.name;
    if (!c.restart) continue;
    // Once set, the next session of that client ends at its first step.
    FakeXpcService fresh;
    auto next = run_client_session(graph_spec, run.gate, authority, bytes_of("x"), 20s, fresh);
    EXPECT_EQ(next.error().text(),
              "policy graph XPC transport requires an application restart after an unconfirmed service exit");
    EXPECT_FALSE(fresh.connected_to);
  }
}

TEST(XpcClientSession, ATerminalServiceThatDoesNotExitDropsTheResponse) {
  Client run;
  run.service.state->exit_on_terminal = false;
  auto got = run.session("input", 300ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "policy graph XPC result was ready; policy graph XPC service exit exceeded its wall-clock budget");
  EXPECT_TRUE(run.gate.restart_required);
}

TEST(XpcClientSession, AnInterruptionWhileARequestWaits) {
  // Before a terminal reply the request fails; before the terminal one it does not.
  Client chunk;
  chunk.service.state->tamper = on("chunk", [](auto& s) { s.interrupt_before = true; });
  auto got = chunk.session();
  EXPECT_EQ(got.error().text(),
            "policy graph XPC transport ended before a terminal reply; policy graph XPC transport failed before terminal "
            "acknowledgement");
  EXPECT_TRUE(chunk.gate.restart_required);

  Client last;
  last.service.state->tamper = [](const Dictionary& request, FakeXpcService::Step& s) {
    if (request.string("command") == "pull" && reply_of(s).flag("terminal")) {
      s.interrupt_before = true;  // this notice confirms the exit
      s.exit_after = false;
    }
  };
  got = last.session();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, last.service.state->response);
  EXPECT_FALSE(last.gate.restart_required);
}

TEST(XpcClientSession, ProofOfTheBundleAndTheConnection) {
  struct Case {
    const char* name;
    std::function<void(FakeXpcService&)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"executable unknown", [](auto& s) { s.executable.reset(); }, "current executable path was unavailable"},
      {"executable with NUL", [](auto& s) { s.executable = std::string("/a\0b", 4); },
       "current executable path contained a NUL byte"},
      {"no code directory", [](auto& s) { s.own_hash.reset(); }, "current executable identity was unavailable"},
      {"not sealed", [](auto& s) { s.seal_answer = 13; },
       "the application bundle did not seal the graph worker authority"},
      {"no service", [](auto& s) { s.connect_error = "no such service"; },
       "policy graph XPC service could not be created"},
      {"no requirement call", [](auto& s) { s.requirement_answer.reset(); },
       "authenticated XPC is unavailable on this macOS version"},
      {"requirement rejected", [](auto& s) { s.requirement_answer = 22; },
       "the XPC code-signing requirement was rejected"},
  };
  for (const auto& c : cases) {
    Client run;
    c.setup(run.service);
    auto got = run.session();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
    EXPECT_TRUE(run.service.commands().empty()) << c.name;
    EXPECT_FALSE(run.gate.restart_required) << c.name;
  }
  Client nul;
  const ServiceAuthority bad{std::string("/a\0.xpc", 7), {}, true};
  EXPECT_EQ(run_client_session(graph_spec, nul.gate, bad, bytes_of("x"), 20s, nul.service).error().text(),
            "graph worker authority bundle path contained a NUL byte");
  // Linux: no code directory, so nothing is ever contacted.
  ClientGate gate;
  EXPECT_EQ(run_client_session(graph_spec, gate, authority, bytes_of("x"), 20s, platform_host()).error().text(),
            "current executable identity was unavailable");
}

TEST(XpcTransportRequests, TheRequirementText) {
  CodeHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xf0 + i % 16);
  EXPECT_EQ(code_signing_requirement("com.pellum.apple-speech-worker", hash, false),
            "identifier \"com.pellum.apple-speech-worker\" and cdhash H\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfefff0f1f2f3\"");
}

// A transport over the fake, as a session builds it.
struct Open {
  FakeXpcService service;
  std::shared_ptr<ExitNotices> exits = std::make_shared<ExitNotices>();
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<XpcTransport> transport;
  Open() {
    auto connection = service.connect("com.pellum.graph-worker", *callback_queue());
    transport = std::make_unique<XpcTransport>("policy graph", std::move(*connection), exits, ended);
    transport->connection().set_event_handler(
        [ended = ended, exits = exits](const Object& event) { on_connection_event(ended, exits, event); });
    transport->connection().resume();
  }
  std::expected<Dictionary, XpcError> send(std::string command, Deadline deadline = Clock::now() + 20s) {
    Dictionary request;
    request.set("command", std::move(command));
    return send_request(*transport, request, deadline);
  }
};

TEST(XpcTransportRequests, EveryReplyCarriesTheExactProcessNonce) {
  struct Case {
    const char* name;
    std::optional<Value> nonce;
  };
  const Case cases[] = {{"15 bytes", Data{std::string(15, 'n')}},
                        {"17 bytes", Data{std::string(17, 'n')}},
                        {"missing", std::nullopt},
                        {"a string, not data", std::string(16, 'n')}};
  for (const auto& c : cases) {
    Open open;
    open.service.state->tamper = [&](const Dictionary&, FakeXpcService::Step& s) {
      Dictionary reply;
      reply.set("ok", true);
      if (c.nonce) reply.set("service_nonce", *c.nonce);
      s.reply = reply;
    };
    EXPECT_EQ(open.send("begin").error().text(), "policy graph XPC service reply lacked its exact process nonce") << c.name;
    EXPECT_TRUE(open.transport->ended()) << c.name;
    EXPECT_EQ(open.send("chunk").error().text(), "policy graph XPC transport ended before the next request") << c.name;
    EXPECT_EQ(open.service.sent().size(), 1u) << c.name;  // nothing more went out
  }
}

TEST(XpcTransportRequests, ANewNonceIsAnotherServiceProcess) {
  Open open;
  ASSERT_TRUE(open.send("begin"));
  open.service.state->nonce = std::string(16, 'b');
  EXPECT_EQ(open.send("chunk").error().text(), "policy graph XPC service generation changed mid-request");
  EXPECT_TRUE(open.transport->ended());
}

TEST(XpcTransportRequests, TimeAndPeerFailuresEndTheTransport) {
  Open silent;
  silent.service.state->tamper = [](const Dictionary&, FakeXpcService::Step& s) { s.answer = false; };
  EXPECT_EQ(silent.send("begin", Clock::now() + 100ms).error().text(), "policy graph XPC operation exceeded its wall-clock budget");
  EXPECT_TRUE(silent.transport->ended());

  Open late;
  EXPECT_EQ(late.send("begin", Clock::now() - 1ns).error().text(), "policy graph XPC operation exceeded its wall-clock budget");
  EXPECT_TRUE(late.service.sent().empty());

  Open refused;
  refused.service.state->tamper = [](const Dictionary&, FakeXpcService::Step& s) { s.reply = ErrorObject::ConnectionInvalid; };
  EXPECT_EQ(refused.send("begin").error().text(), "policy graph XPC peer was unavailable or unauthenticated");
  EXPECT_TRUE(refused.transport->ended());
}

TEST(XpcTransportSettlement, AbortAndExit) {
  Open aborted;  // an open session asked to abort, confirmed by the service's exit
  ASSERT_TRUE(aborted.send("begin"));
  EXPECT_TRUE(settle_terminal(*aborted.transport, true, Clock::now() + 20s));
  EXPECT_EQ(aborted.service.commands().back(), "abort");

  Open rejected;
  ASSERT_TRUE(rejected.send("begin"));
  rejected.service.state->tamper = on("abort", [](auto& s) { reply_of(s).set("ok", false); });
  EXPECT_EQ(settle_terminal(*rejected.transport, true, Clock::now() + 20s).error().text(),
            "policy graph XPC terminal abort was rejected");

  Open unanswered;
  ASSERT_TRUE(unanswered.send("begin"));
  unanswered.service.state->tamper = on("abort", [](auto& s) { s.answer = false; });
  EXPECT_EQ(settle_terminal(*unanswered.transport, true, Clock::now() + 100ms).error().text(),
            "policy graph XPC terminal abort was not acknowledged");

  Open unfinished;  // no abort asked, no terminal seen
  ASSERT_TRUE(unfinished.send("begin"));
  EXPECT_EQ(settle_terminal(*unfinished.transport, false, Clock::now() + 20s).error().text(),
            "policy graph XPC terminal settlement was not acknowledged");
}

TEST(XpcAdmission, OneSessionPerClientAndTheDeadlineOnlyWhileWaiting) {
  ClientGate gate;
  // A used-up budget still admits when the lock is free.
  EXPECT_TRUE(admit_parent_request("policy graph", gate, Clock::now() - 1s));

  std::latch held(1), release(1);
  std::thread other([&] {
    std::lock_guard guard(gate.admission);
    held.count_down();
    release.wait();
  });
  held.wait();
  EXPECT_EQ(admit_parent_request("policy graph", gate, Clock::now() - 1s).error().text(),
            "policy graph XPC parent request admission exceeded its wall-clock budget");
  // Waiting with time left: admitted once the other session ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.count_down();
  });
  EXPECT_TRUE(admit_parent_request("policy graph", gate, Clock::now() + 60s));
  releaser.join();
  other.join();

  gate.restart_required = true;
  EXPECT_EQ(admit_parent_request("policy graph", gate, Clock::now() + 1s).error().text(),
            "policy graph XPC transport requires an application restart after an unconfirmed service exit");
  EXPECT_TRUE(gate.admission.try_lock());  // released on refusal
  gate.admission.unlock();
}

}  // namespace xpc_transport_test

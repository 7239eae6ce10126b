// The speech worker client's portable parts: the frame it sends, the worker identity it
// checks, and its exchange driven against an in-process fake of the service; then the
// answers this platform gives (no transport, no trusted signature, no recognizer).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>

#include "orvane/platform/speech_transport.hpp"
#include "apple_speech_probe.hpp"
#include "apple_speech_worker.hpp"
#include "speech_worker_receipt.hpp"
#include "support/env.hpp"
#include "support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace transcribe::apple_speech_worker;
using platform::SpeechMessage;
using platform::SpeechReply;

TEST(AppleSpeechFrame, BytesAndMetadata) {
  PrivateAudioRequest request{AppleSpeechMode::Dictation, "en-US", false, 16000, true};
  EXPECT_EQ(request_metadata(request),
            R"({"schemaVersion":1,"mode":"dictation","locale":"en-US","ensureAssets":false,"sampleRateHz":16000,)"
            R"("sampleCount":16000,"transportAcceptanceEcho":true})");
  request = {AppleSpeechMode::Speech, "de-DE", true, 2, false};
  const std::string metadata = request_metadata(request);
  EXPECT_EQ(metadata.find("transportAcceptanceEcho"), std::string::npos);
  const std::vector<float> samples = {1.0f, -0.5f};
  auto frame = build_frame(samples, request);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 12 + metadata.size() + 8);
  EXPECT_EQ(frame->substr(0, 8), std::string("OASPCM1\0", 8));
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>((*frame)[at + i])) << (8 * i);
    return v;
  };
  EXPECT_EQ(u32(8), metadata.size());
  EXPECT_EQ(frame->substr(12, metadata.size()), metadata);
  EXPECT_EQ(u32(12 + metadata.size()), std::bit_cast<std::uint32_t>(1.0f));
  EXPECT_EQ(u32(16 + metadata.size()), std::bit_cast<std::uint32_t>(-0.5f));
}

TEST(AppleSpeechAuthority, ManifestAndPin) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_TRUE(parse_cdhash(hash));
  EXPECT_EQ((*parse_cdhash(hash))[0], 0x01);
  EXPECT_EQ((*parse_cdhash(hash))[19], 0x67);
  for (const std::string& bad : {std::string(40, '0'), std::string("0123456789ABCDEF0123456789abcdef01234567"),
                                hash.substr(1), hash + "0", std::string(39, 'a') + "g"})
    EXPECT_FALSE(parse_cdhash(bad)) << bad;
  EXPECT_EQ(compiled_worker_pin(), std::string(40, '0'));

  orvane::testing::TempDir dir;
  const fs::path contents = dir / "Pellum.app" / "Contents";
  const fs::path service = contents / "XPCServices" / "com.pellum.apple-speech-worker.xpc";
  fs::create_directories(service / "Contents" / "MacOS");
  fs::create_directories(contents / "Resources");
  orvane::testing::write_text(service / "Contents" / "MacOS" / "pellum-apple-speech-worker", "");
  const fs::path manifest = contents / "Resources" / "pellum-apple-speech-worker.cdhash";
  struct Case {
    std::optional<std::string> manifest;
    std::string pin;
    std::string want;  // "ok" or the message
  };
  const Case cases[] = {
      {hash + "\n", hash, "ok"},
      {hash, hash, "Apple Speech worker integrity manifest was malformed"},
      {"0123456789ABCDEF0123456789abcdef01234567\n", hash, "Apple Speech worker integrity manifest was malformed"},
      {std::string(40, '0') + "\n", hash, "Apple Speech worker integrity manifest was malformed"},
      {hash + "\n", std::string(40, '0'), "Apple Speech worker executable authority was unavailable"},
      {hash + "\n", "1123456789abcdef0123456789abcdef01234567",
       "Apple Speech worker authority did not match this application"},
      {std::nullopt, hash, "Apple Speech worker integrity manifest was unavailable"},
  };
  for (const auto& c : cases) {
    fs::remove(manifest);
    if (c.manifest) orvane::testing::write_text(manifest, *c.manifest);
    auto got = locate_worker_authority(service, c.pin);
    EXPECT_EQ(got ? "ok" : got.error(), c.want) << c.manifest.value_or("(none)");
    if (got) {
      EXPECT_EQ(got->bundle_path, dir / "Pellum.app");
    }
  }
  EXPECT_EQ(locate_worker_authority(dir / "Pellum.app", hash).error(),
            "Apple Speech worker authority was not an XPC service");
  EXPECT_EQ(locate_worker_authority(dir / "other.xpc", hash).error(), "Apple Speech XPC executable was unavailable");
}

// Replies as a service writes them: only the keys it sets.
SpeechReply reply_ok(bool ok = true) {
  SpeechReply r;
  r.ok = ok;
  return r;
}
SpeechReply reply_busy() {
  SpeechReply r;
  r.busy = true;
  return r;
}
SpeechReply reply_length(std::uint64_t length) {
  SpeechReply r = reply_ok();
  r.length = length;
  return r;
}
SpeechReply reply_data(std::string data) {
  SpeechReply r = reply_ok();
  r.data = std::move(data);
  return r;
}

// The service as the client sees it: each reply from a scripted rule, the messages kept.
class FakeService : public platform::SpeechTransport {
 public:
  struct Session : platform::SpeechSession {
    FakeService& service;
    explicit Session(FakeService& s) : service(s) {}
    std::expected<SpeechReply, platform::PlatformError> send(const SpeechMessage& m) override {
      service.sent.push_back(m);
      auto r = service.reply(m);
      if (!r) return std::unexpected(platform::PlatformError::Failed{r.error()});
      return *r;
    }
    bool service_ended() const override { return service.ended; }
    std::expected<void, platform::PlatformError> settle(bool abort) override {
      service.settled_with_abort = abort;
      if (service.settle_error) return std::unexpected(platform::PlatformError::Failed{*service.settle_error});
      return {};
    }
  };

  std::expected<std::unique_ptr<platform::SpeechSession>, platform::PlatformError> open() override {
    return std::make_unique<Session>(*this);
  }

  // By default an honest worker that answers with `response`.
  std::expected<SpeechReply, std::string> reply(const SpeechMessage& m) {
    if (rule) {
      if (auto r = rule(m)) return *r;
    }
    if (m.command == "chunk") received += *m.data;
    if (m.command == "finish") return reply_length(response.size());
    if (m.command == "pull") return reply_data(response.substr(*m.offset, 7));
    return reply_ok();
  }

  std::string response = "{\"kind\":\"x\"}";
  std::function<std::optional<std::expected<SpeechReply, std::string>>(const SpeechMessage&)> rule;
  std::vector<SpeechMessage> sent;
  std::string received;
  bool ended = false;
  std::optional<bool> settled_with_abort;
  std::optional<std::string> settle_error;
};

TEST(AppleSpeechExchange, ChunksPullsAndSettlement) {
  for (std::size_t size : {std::size_t{61'440}, std::size_t{61'441}}) {
    FakeService service;
    const std::string frame(size, 'f');
    auto got = exchange_frame(service, frame);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, service.response);
    EXPECT_EQ(service.received, frame);
    const std::size_t chunks = size == 61'440 ? 1 : 2;
    ASSERT_EQ(service.sent.size(), 1 + chunks + 1 + 2);  // begin, chunks, finish, two pulls of 7 bytes
    EXPECT_EQ(service.sent[0].command, "begin");
    EXPECT_EQ(service.sent[chunks].sequence, chunks - 1);
    EXPECT_EQ(service.sent[chunks + 1].command, "finish");
    EXPECT_EQ(service.sent[chunks + 1].sequence, chunks);
    EXPECT_EQ(service.sent.back().offset, 7u);
    EXPECT_EQ(service.settled_with_abort, false);
  }
}

TEST(AppleSpeechExchange, RefusedRepliesAndBadLengths) {
  using Reply = std::optional<std::expected<SpeechReply, std::string>>;
  struct Case {
    std::string name;
    std::function<Reply(const SpeechMessage&)> rule;
    std::string want;
    std::optional<bool> abort;  // the settlement asked for, none when there was none
  };
  const auto on = [](std::string command, SpeechReply reply) {
    return [command, reply](const SpeechMessage& m) -> Reply {
      if (m.command == command) return reply;
      return std::nullopt;
    };
  };
  const Case cases[] = {
      {"busy", on("begin", reply_busy()), "Apple Speech XPC service is busy with another utterance", std::nullopt},
      {"chunk refused", on("chunk", reply_ok(false)), "Apple Speech XPC service rejected an input chunk", true},
      {"finish refused", on("finish", reply_ok(false)), "Apple Speech XPC worker failed closed", true},
      {"length 0", on("finish", reply_length(0)), "Apple Speech XPC response exceeded its byte budget", true},
      {"length over 4 MiB", on("finish", reply_length(4'194'305)),
       "Apple Speech XPC response exceeded its byte budget", true},
      {"pull refused", on("pull", reply_ok(false)), "Apple Speech XPC service rejected a response pull", true},
      {"empty pull", on("pull", reply_data("")), "Apple Speech XPC service returned an invalid response chunk",
       true},
      {"pull past the end", on("pull", reply_data(std::string(13, 'x'))),
       "Apple Speech XPC service returned an invalid response chunk", true},
      {"transport error", [](const SpeechMessage& m) -> Reply {
         if (m.command == "finish") return std::unexpected(std::string("Apple Speech XPC peer was unavailable"));
         return std::nullopt;
       },
       "Apple Speech XPC peer was unavailable", true},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.rule = c.rule;
    auto got = exchange_frame(service, "frame");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_EQ(service.settled_with_abort, c.abort) << c.name;
  }
  EXPECT_FALSE(restart_required());
}

// The restart-required flag is process-wide and never clears, so each case runs in a
// child process of its own.
TEST(AppleSpeechExchange, AnUnconfirmedExitNeedsARestart) {
  const auto in_child = [](const std::function<bool()>& body) {
    orvane::testing::ForkedChild child([&] { return body() ? 0 : 1; });
    return child.wait();
  };
  const std::string restart =
      "Apple Speech XPC transport requires an application restart after an unconfirmed service exit";
  // Settlement fails after a completed exchange.
  EXPECT_EQ(in_child([&] {
              FakeService failing;
              failing.settle_error = "Apple Speech XPC service exit exceeded its wall-clock budget";
              auto first = exchange_frame(failing, "frame");
              FakeService healthy;
              auto second = exchange_frame(healthy, "frame");
              auto third = exchange_frame(healthy, "frame");
              return !first &&
                     first.error() ==
                         "Apple Speech XPC result was ready; Apple Speech XPC service exit exceeded its wall-clock "
                         "budget" &&
                     restart_required() && !second && second.error() == restart && !third &&
                     third.error() == restart && healthy.sent.empty();
            }),
            0);
  // A refused handshake while the service is still up cannot be settled.
  EXPECT_EQ(in_child([&] {
              FakeService refusing;
              refusing.rule = [](const SpeechMessage&) -> std::optional<std::expected<SpeechReply, std::string>> {
                return reply_ok(false);
              };
              auto first = exchange_frame(refusing, "frame");
              return !first &&
                     first.error() ==
                         "Apple Speech XPC service rejected its content-free handshake; Apple Speech XPC handshake "
                         "had no terminal acknowledgement" &&
                     restart_required();
            }),
            0);
  // The same refusal after the service ended settles cleanly.
  EXPECT_EQ(in_child([&] {
              FakeService refusing;
              refusing.ended = true;
              refusing.rule = [](const SpeechMessage&) -> std::optional<std::expected<SpeechReply, std::string>> {
                return reply_ok(false);
              };
              auto first = exchange_frame(refusing, "frame");
              return !first && first.error() == "Apple Speech XPC service rejected its content-free handshake" &&
                     !restart_required() && refusing.settled_with_abort == false;
            }),
            0);
}

TEST(AppleSpeechExchange, TheTransportReceiptMatchesTheBytesSent) {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
  auto frame = build_frame(samples, {AppleSpeechMode::Dictation, "en-US", false, samples.size(), true});
  ASSERT_TRUE(frame);
  FakeService service;
  service.response = R"({"kind":"transport-acceptance","schemaVersion":1,"runtimeSupported":false,)"
                     R"("sampleCount":16000,"checksum":")" +
                     samples_checksum(samples) + "\"}";
  auto reply = exchange_frame(service, *frame);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(service.received, *frame);
  auto accepted = accept_receipt(*reply, samples);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_FALSE(*accepted);
  EXPECT_EQ(samples_checksum(samples).size(), 16u);
}

TEST(AppleSpeechOnLinux, NoTransportNoTrustNoRecognizer) {
  EXPECT_EQ(platform::speech_worker_transport(), nullptr);
  EXPECT_EQ(orvane_current_process_is_trusted_distribution(), 0);
  const std::uint8_t hash[32] = {};
  for (std::size_t len : {std::size_t{19}, std::size_t{32}, std::size_t{0}}) {
    EXPECT_EQ(orvane_validate_apple_speech_authority_bundle("/a", "/b", hash, len), 22) << len;
    EXPECT_EQ(orvane_validate_graph_authority_bundle("/a", "/b", hash, len), 22) << len;
  }
  EXPECT_EQ(orvane_validate_apple_speech_authority_bundle("/a", "/b", hash, 20), 13);
  EXPECT_EQ(orvane_validate_graph_authority_bundle("/a", "/b", hash, 20), 13);
  // An untrusted build installs nothing and reports no failure.
  EXPECT_TRUE(install_apple_speech_worker_service("/nowhere/com.pellum.apple-speech-worker.xpc"));

  auto report = transcribe::apple_speech::probe_capabilities();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, "capabilities");
  EXPECT_EQ(report->schema_version, 1u);
  EXPECT_FALSE(report->runtime_supported);
  EXPECT_TRUE(report->read_only);
  for (const auto* module : {&report->speech_transcriber, &report->dictation_transcriber}) {
    EXPECT_FALSE(module->is_available.has_value());
    EXPECT_EQ(module->asset_status, "unsupported");
    EXPECT_TRUE(module->supported_locales.empty() && module->installed_locales.empty());
  }
  EXPECT_EQ(report->speech_transcriber.module_id, "speech-transcriber");
  EXPECT_EQ(report->dictation_transcriber.module_id, "dictation-transcriber");
  EXPECT_EQ(report->notes, std::vector<std::string>{std::string(transcribe::apple_speech::recognizer_unavailable_note)});
}

TEST(AppleSpeechOnLinux, SelfTestsFailWithTheirLine) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> status;
    std::string err;
  };
  const Case cases[] = {
      {{"--apple-speech-runtime-acceptance"}, 1,
       "Apple Speech signed runtime acceptance failed: Apple Speech is not available on this platform\n"},
      {{"--apple-speech-transport-acceptance"}, 1,
       "Apple Speech signed byte-transport acceptance failed: Apple Speech is not available on this platform\n"},
      {{"--apple-speech-runtime-acceptance", "x"}, 64,
       "Apple Speech runtime acceptance accepts no caller-supplied input\n"},
      {{"--apple-speech-transport-acceptance", ""}, 64,
       "Apple Speech transport acceptance accepts no caller-supplied input\n"},
      {{"--something-else"}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(run_acceptance_self_test(c.args, out, err), c.status);
    auto read_all = [](std::FILE* f) {
      std::string text;
      std::rewind(f);
      for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
      std::fclose(f);
      return text;
    };
    EXPECT_EQ(read_all(out), "");
    EXPECT_EQ(read_all(err), c.err);
  }
}

}  // namespace
}  // namespace orvane

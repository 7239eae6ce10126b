// The speech worker client's portable parts: the frame it sends, the worker identity it
// checks, and its exchange driven against an in-process fake of the service; then the
// answers this platform gives (no transport, no trusted signature, no recognizer).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>

#include "orvane/platform/speech_transport.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"
#include "apple_speech_worker.hpp"
#include "speech_worker_host.hpp"
#include "orvane/transcribe/speech_worker_receipt.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/xpc_fake_service.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace transcribe::apple_speech_worker;
using orvane::test_support::FakeXpcService;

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

  orvane::test_support::TempDir dir;
  const fs::path contents = dir / "Pellum.app" / "Contents";
  const fs::path service = contents / "XPCServices" / "com.pellum.apple-speech-worker.xpc";
  fs::create_directories(service / "Contents" / "MacOS");
  fs::create_directories(contents / "Resources");
  orvane::test_support::write_text(service / "Contents" / "MacOS" / "pellum-apple-speech-worker", "");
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
    if (c.manifest) orvane::test_support::write_text(manifest, *c.manifest);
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

// The shared fake service (orvane/test_support/xpc_fake_service.hpp) behind the speech client.
const AppleSpeechWorkerAuthority speech_authority{"/Applications/Pellum.app", Cdhash{7}, true};

using Tamper = std::function<void(const xpc_transport::Dictionary&, FakeXpcService::Step&)>;

Tamper on(std::string command, std::function<void(xpc_transport::Dictionary&)> change) {
  return [command, change](const xpc_transport::Dictionary& request, FakeXpcService::Step& step) {
    if (request.string("command") == command) change(std::get<xpc_transport::Dictionary>(step.reply));
  };
}

TEST(AppleSpeechExchange, ChunksPullsAndSettlement) {
  for (std::size_t size : {std::size_t{61'440}, std::size_t{61'441}}) {
    FakeXpcService service;
    const std::string frame(size, 'f');
    auto got = exchange_frame(service, speech_authority, frame);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, service.state->response);
    EXPECT_EQ(service.state->received, frame);
    const auto sent = service.sent();
    const std::size_t chunks = size == 61'440 ? 1 : 2;
    ASSERT_EQ(sent.size(), 1 + chunks + 1 + 2);  // begin, chunks, finish, two pulls of 7 bytes
    EXPECT_EQ(sent[0].string("command"), "begin");
    EXPECT_EQ(sent[chunks].u64("sequence"), chunks - 1);
    EXPECT_EQ(sent[chunks + 1].string("command"), "finish");
    EXPECT_EQ(sent[chunks + 1].u64("sequence"), chunks);
    EXPECT_EQ(sent.back().u64("offset"), 7u);
    EXPECT_EQ(service.connected_to, "com.pellum.apple-speech-worker");
  }
}

TEST(AppleSpeechExchange, RefusedRepliesAndBadLengths) {
  using xpc_transport::Dictionary;
  struct Case {
    std::string name;
    Tamper tamper;
    std::string want;
    std::optional<std::string> last;  // the last request sent: "abort" when the exchange was aborted
  };
  const Case cases[] = {
      {"busy", on("begin", [](Dictionary& r) { r.set("ok", false), r.set("busy", true); }),
       "Apple Speech XPC service is busy with another utterance", "begin"},
      {"chunk refused", on("chunk", [](Dictionary& r) { r.set("ok", false); }),
       "Apple Speech XPC service rejected an input chunk", "abort"},
      {"finish refused", on("finish", [](Dictionary& r) { r.set("ok", false); }),
       "Apple Speech XPC worker failed closed", "abort"},
      {"length 0", on("finish", [](Dictionary& r) { r.set("length", std::uint64_t{0}), r.set("terminal", false); }),
       "Apple Speech XPC response exceeded its byte budget", "abort"},
      {"length over 4 MiB", on("finish", [](Dictionary& r) { r.set("length", std::uint64_t{4'194'305}); }),
       "Apple Speech XPC response exceeded its byte budget", "abort"},
      {"pull refused", on("pull", [](Dictionary& r) { r.set("ok", false); }),
       "Apple Speech XPC service rejected a response pull", "abort"},
      {"empty pull", on("pull", [](Dictionary& r) { r.set("data", xpc_transport::Data{}); }),
       "Apple Speech XPC service returned an invalid response chunk", "abort"},
      {"pull past the end", on("pull", [](Dictionary& r) { r.set("data", xpc_transport::Data{std::string(13, 'x')}); }),
       "Apple Speech XPC service returned an invalid response chunk", "abort"},
  };
  for (const auto& c : cases) {
    FakeXpcService service;
    service.state->tamper = c.tamper;
    auto got = exchange_frame(service, speech_authority, "frame");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_EQ(service.commands().back(), c.last) << c.name;
  }
  EXPECT_FALSE(restart_required());
}

// The restart-required flag is process-wide and never clears, so each case runs in a
// child process of its own.
TEST(AppleSpeechExchange, AnUnconfirmedExitNeedsARestart) {
  using xpc_transport::Dictionary;
  const auto in_child = [](const std::function<bool()>& body) {
    orvane::test_support::ForkedChild child([&] { return body() ? 0 : 1; });
    return child.wait();
  };
  const std::string restart =
      "Apple Speech XPC transport requires an application restart after an unconfirmed service exit";
  // The worker never exits after a completed exchange.
  EXPECT_EQ(in_child([&] {
              FakeXpcService failing;
              failing.state->exit_on_terminal = false;
              auto first = exchange_frame(failing, speech_authority, "frame", std::chrono::milliseconds(300));
              FakeXpcService healthy;
              auto second = exchange_frame(healthy, speech_authority, "frame");
              auto third = exchange_frame(healthy, speech_authority, "frame");
              return !first &&
                     first.error() ==
                         "Apple Speech XPC result was ready; Apple Speech XPC service exit exceeded its wall-clock "
                         "budget" &&
                     restart_required() && !second && second.error() == restart && !third &&
                     third.error() == restart && healthy.sent().empty();
            }),
            0);
  // A refused handshake while the service is still up cannot be settled.
  EXPECT_EQ(in_child([&] {
              FakeXpcService refusing;
              refusing.state->tamper = on("begin", [](Dictionary& r) { r.set("ok", false); });
              auto first = exchange_frame(refusing, speech_authority, "frame");
              return !first &&
                     first.error() ==
                         "Apple Speech XPC service rejected its content-free handshake; Apple Speech XPC handshake "
                         "had no terminal acknowledgement" &&
                     restart_required();
            }),
            0);
  // The same refusal as the service's last word, then its exit, settles cleanly.
  EXPECT_EQ(in_child([&] {
              FakeXpcService refusing;
              refusing.state->tamper = [](const Dictionary& request, FakeXpcService::Step& step) {
                if (request.string("command") != "begin") return;
                auto& reply = std::get<Dictionary>(step.reply);
                reply.set("ok", false), reply.set("terminal", true);
                step.exit_after = true;
              };
              auto first = exchange_frame(refusing, speech_authority, "frame");
              return !first && first.error() == "Apple Speech XPC service rejected its content-free handshake" &&
                     !restart_required() && refusing.commands() == std::vector<std::string>{"begin"};
            }),
            0);
  // A worker that vanishes mid-exchange cannot confirm its exit either.
  EXPECT_EQ(in_child([&] {
              FakeXpcService vanishing;
              vanishing.state->tamper = [](const Dictionary& request, FakeXpcService::Step& step) {
                if (request.string("command") == "finish") step.reply = xpc_transport::ErrorObject::ConnectionInvalid;
              };
              auto first = exchange_frame(vanishing, speech_authority, "frame");
              return !first &&
                     first.error() ==
                         "Apple Speech XPC peer was unavailable or unauthenticated; Apple Speech XPC transport failed "
                         "before terminal acknowledgement" &&
                     restart_required();
            }),
            0);
}

TEST(AppleSpeechExchange, TheTransportReceiptMatchesTheBytesSent) {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
  auto frame = build_frame(samples, {AppleSpeechMode::Dictation, "en-US", false, samples.size(), true});
  ASSERT_TRUE(frame);
  FakeXpcService service;
  service.state->response = R"({"kind":"transport-acceptance","schemaVersion":1,"runtimeSupported":false,)"
                     R"("sampleCount":16000,"checksum":")" +
                     samples_checksum(samples) + "\"}";
  auto reply = exchange_frame(service, speech_authority, *frame);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(service.state->received, *frame);
  auto accepted = accept_receipt(*reply, samples);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_FALSE(*accepted);
  EXPECT_EQ(samples_checksum(samples).size(), 16u);
}

TEST(AppleSpeechOnLinux, NoTransportNoTrustNoRecognizer) {
  // No code directory to prove the bundle with: nothing is contacted.
  EXPECT_EQ(exchange_frame(xpc_transport::platform_host(), speech_authority, "frame").error(),
            "current executable identity was unavailable");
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

TEST(AppleSpeechOnLinux, SelfTests) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--apple-speech-runtime-acceptance"}, 1, "",
       "Apple Speech signed runtime acceptance failed: Apple Speech is not available on this platform\n"},
      // Through the real worker program: the receipt matches, the runtime is unsupported.
      {{"--apple-speech-transport-acceptance"}, 0,
       "apple-speech-signed-parent-trusted=true\napple-speech-signed-byte-transport=accepted\n"
       "apple-speech-signed-runtime-supported=false\n",
       ""},
      {{"--apple-speech-runtime-acceptance", "x"}, 64, "",
       "Apple Speech runtime acceptance accepts no caller-supplied input\n"},
      {{"--apple-speech-transport-acceptance", ""}, 64, "",
       "Apple Speech transport acceptance accepts no caller-supplied input\n"},
      {{"--something-else"}, std::nullopt, "", ""},
      {{}, std::nullopt, "", ""},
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
    EXPECT_EQ(read_all(out), c.out);
    EXPECT_EQ(read_all(err), c.err);
  }
}

TEST(AppleSpeechOnLinux, ATranscriptionGoesThroughTheWorker) {
  auto r = transcribe_pcm(std::vector<float>(1600, 0.1f), "de-DE", AppleSpeechMode::Dictation, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->runtime_supported);
  EXPECT_EQ(r->module_id, "dictation-transcriber");
  EXPECT_EQ(r->locale, "de-DE");
  EXPECT_EQ(r->error, "unsupportedRuntime(\"SpeechAnalyzer types are unavailable on this device.\")");
}

TEST(AppleSpeechOnLinux, TheWorkerProgramMustBeFoundAndSafe) {
  orvane::test_support::TempDir dir;
  const fs::path writable = dir.path() / "pellum-apple-speech-worker";
  std::FILE* f = std::fopen(writable.c_str(), "w");
  std::fputs("#!/bin/sh\nexit 0\n", f);
  std::fclose(f);
  fs::permissions(writable, static_cast<fs::perms>(0777));
  struct Case {
    std::optional<fs::path> program;
    IoErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, IoErrorKind::PermissionDenied, "Apple Speech transport requires an installed Pellum app"},
      {writable, IoErrorKind::Other, "the application bundle did not seal the Apple Speech worker authority"},
  };
  for (const auto& c : cases) {
    seam::ScopedWorkerProgram program(c.program);
    auto r = transcribe_pcm({0.1f}, std::nullopt, AppleSpeechMode::Speech, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_FALSE(restart_required());
}

}  // namespace
}  // namespace orvane

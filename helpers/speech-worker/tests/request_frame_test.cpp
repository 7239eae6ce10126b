// The worker's acceptance of a request frame: every rejection in the order the checks
// run, the self-test receipt, and the bridge's answers as a stand-in bridge gives them.
#include "request_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frames.hpp"
#include "orvane/transcribe/speech_worker_receipt.hpp"

namespace orvane::speech_worker {
namespace {

using namespace testing;

// A stand-in bridge: answers `response` (or null), records what it was given and what
// was handed back.
struct FakeBridge {
  static inline std::optional<std::string> response;
  static inline std::optional<std::ptrdiff_t> reported;  // the length it reports, else the response's
  static inline int calls = 0;
  static inline std::vector<float> samples;
  static inline std::string mode, locale;
  static inline int ensure = -1;
  static inline std::vector<std::ptrdiff_t> freed;

  static void reset(std::optional<std::string> r) {
    response = std::move(r);
    reported.reset();
    calls = 0;
    samples.clear();
    freed.clear();
  }
  static std::uint8_t* transcribe(const float* s, std::ptrdiff_t n, const char* m, const char* l, std::int32_t e,
                                  std::ptrdiff_t* out) {
    ++calls;
    samples.assign(s, s + n);
    mode = m;
    locale = l;
    ensure = e;
    if (!response) return nullptr;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(response->size() + 1));
    std::memcpy(buffer, response->data(), response->size());
    *out = reported.value_or(static_cast<std::ptrdiff_t>(response->size()));
    return buffer;
  }
  static void free_response(std::uint8_t* p, std::ptrdiff_t n) {
    freed.push_back(n);
    std::free(p);
  }
  static const Bridge& bridge() {
    static const Bridge b{&transcribe, &free_response};
    return b;
  }
};

const std::string valid_result =
    R"({"kind":"transcription","schemaVersion":1,"moduleId":"speech-transcriber","locale":"en-US",)"
    R"("ensureAssets":true,"osVersion":"x","runtimeSupported":true,"assetStatusBefore":"installed",)"
    R"("assetStatusAfter":"installed","totalElapsedMs":5,"transcript":"hi","wordCount":1,)"
    R"("segments":[{"startMs":0,"durationMs":10,"text":"hi"}],"notes":[]})";

// A valid result padded with trailing spaces to exactly `size` bytes.
std::string result_of_size(std::size_t size) { return valid_result + std::string(size - valid_result.size(), ' '); }

std::string rejection(std::string_view frame) {
  FakeBridge::reset(valid_result);
  auto r = process_request_frame(frame, FakeBridge::bridge());
  return r ? "accepted" : r.error();
}

TEST(RequestFrame, RejectionsInOrder) {
  const std::string good = frame_of(metadata(2, false), {0.1f, 0.2f});
  std::string bad_magic = good;
  bad_magic[7] = '1';
  std::string m0("OASPCM1\0", 8), m4097 = m0, trunc = m0;
  put_u32(m0, 0);
  put_u32(m4097, 4097);
  put_u32(trunc, 1);
  const std::string big_meta = metadata(1, false);
  std::string m4096 = big_meta.substr(0, big_meta.size() - 1) + ",\"pad\":\"";
  m4096 += std::string(4096 - m4096.size() - 2, 'x') + "\"}";
  ASSERT_EQ(m4096.size(), 4096u);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  struct Case {
    std::string name;
    std::string frame;
    std::string expected;
  };
  const Case cases[] = {
      {"11 bytes", good.substr(0, 11), "Apple Speech request magic was invalid"},
      {"eighth byte not zero", bad_magic, "Apple Speech request magic was invalid"},
      {"metadata length 0", m0, "Apple Speech metadata exceeded its byte budget"},
      {"metadata length 4097", m4097, "Apple Speech metadata exceeded its byte budget"},
      {"12 bytes declaring 1", trunc, "Apple Speech metadata frame was truncated"},
      {"metadata of 4096 bytes", frame_of(m4096, {0.5f}), "accepted"},
      {"not JSON", frame_of("{nope", {0.1f}), "Apple Speech metadata was invalid"},
      {"missing locale",
       frame_of(R"({"schemaVersion":1,"mode":"speech","ensureAssets":true,"sampleRateHz":16000,"sampleCount":1})",
                {0.1f}),
       "Apple Speech metadata was invalid"},
      {"unknown mode", frame_of(metadata(1, false, "Speech"), {0.1f}), "Apple Speech metadata was invalid"},
      {"duplicate key",
       frame_of(metadata(1, false).substr(0, metadata(1, false).size() - 1) + ",\"mode\":\"speech\"}", {0.1f}),
       "Apple Speech metadata was invalid"},
      {"trailing text", frame_of(metadata(1, false) + " x", {0.1f}), "Apple Speech metadata was invalid"},
      {"trailing white space", frame_of(metadata(1, false) + " \n", {0.1f}), "accepted"},
      {"fraction",
       frame_of(R"({"schemaVersion":1.5,"mode":"speech","locale":"en-US","ensureAssets":true,)"
                R"("sampleRateHz":16000,"sampleCount":1})",
                {0.1f}),
       "Apple Speech metadata was invalid"},
      {"rate beyond u32",
       frame_of(R"({"schemaVersion":1,"mode":"speech","locale":"en-US","ensureAssets":true,)"
                R"("sampleRateHz":4294967312,"sampleCount":1})",
                {0.1f}),
       "Apple Speech metadata was invalid"},
      {"echo not a boolean",
       frame_of(metadata(1, false).substr(0, metadata(1, false).size() - 1) + ",\"transportAcceptanceEcho\":1}",
                {0.1f}),
       "Apple Speech metadata was invalid"},
      {"schema 2",
       frame_of(R"({"schemaVersion":2,"mode":"speech","locale":"en-US","ensureAssets":true,)"
                R"("sampleRateHz":16000,"sampleCount":1})",
                {0.1f}),
       "Apple Speech metadata violated its schema or sample budget"},
      {"rate 44100",
       frame_of(R"({"schemaVersion":1,"mode":"speech","locale":"en-US","ensureAssets":true,)"
                R"("sampleRateHz":44100,"sampleCount":1})",
                {0.1f}),
       "Apple Speech metadata violated its schema or sample budget"},
      {"sampleCount 0", frame_of(metadata(0, false), {}), "Apple Speech metadata violated its schema or sample budget"},
      {"sampleCount 9600001", frame_of(metadata(9'600'001, false), {0.1f}),
       "Apple Speech metadata violated its schema or sample budget"},
      {"one byte extra", frame_of(metadata(1, false), {0.1f}) + "x",
       "Apple Speech audio length did not match its exact sample capability"},
      {"one byte short", frame_of(metadata(2, false), {0.1f, 0.2f}).substr(0, good.size() - 1),
       "Apple Speech audio length did not match its exact sample capability"},
      {"NaN last", frame_of(metadata(3, false), {0.1f, 0.2f, nan}), "Apple Speech audio contained a non-finite sample"},
      {"infinity first", frame_of(metadata(2, false), {-std::numeric_limits<float>::infinity(), 0.2f}),
       "Apple Speech audio contained a non-finite sample"},
      {"negative zero, subnormal, beyond one",
       frame_of(metadata(3, false), {-0.0f, std::numeric_limits<float>::denorm_min(), 7.5f}), "accepted"},
      {"unknown keys",
       frame_of(metadata(1, false).substr(0, metadata(1, false).size() - 1) + ",\"extra\":[1,{}]}", {0.1f}),
       "accepted"},
      {"locale with a zero character", frame_of(metadata(1, false, "speech", "en\\u0000US"), {0.1f}),
       "Apple Speech locale was invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.frame), c.expected) << c.name;
}

TEST(RequestFrame, TheLargestSampleCountIsAccepted) {
  std::vector<float> samples(9'600'000, 0.25f);
  const std::string frame = frame_of(metadata(samples.size(), false), samples);
  FakeBridge::reset(valid_result);
  EXPECT_TRUE(process_request_frame(frame, FakeBridge::bridge()));
  EXPECT_EQ(FakeBridge::samples.size(), 9'600'000u);
}

TEST(RequestFrame, TheBridgeGetsTheSamplesAndTheRequest) {
  FakeBridge::reset(valid_result);
  const std::string meta = R"({"schemaVersion":1,"mode":"dictation","locale":"de-DE","ensureAssets":false,)"
                           R"("sampleRateHz":16000,"sampleCount":2})";
  auto r = process_request_frame(frame_of(meta, {0.5f, -0.0f}), FakeBridge::bridge());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, valid_result);  // the bridge's bytes, unchanged
  EXPECT_EQ(FakeBridge::calls, 1);
  EXPECT_EQ(FakeBridge::mode, "dictation");
  EXPECT_EQ(FakeBridge::locale, "de-DE");
  EXPECT_EQ(FakeBridge::ensure, 0);
  ASSERT_EQ(FakeBridge::samples.size(), 2u);
  EXPECT_TRUE(std::signbit(FakeBridge::samples[1]));
  EXPECT_EQ(FakeBridge::freed, std::vector<std::ptrdiff_t>{static_cast<std::ptrdiff_t>(valid_result.size())});
}

TEST(RequestFrame, BridgeResponsesAreBounded) {
  std::string missing = valid_result;
  missing.erase(missing.find(R"("wordCount":1,)"), 14);
  struct Case {
    std::string name;
    std::optional<std::string> response;
    std::ptrdiff_t reported;
    std::string expected;  // "accepted" or the rejection
    bool handed_back;
  };
  const Case cases[] = {
      {"null", std::nullopt, -1, "Apple Speech bridge returned an invalid bounded response", false},
      {"0 bytes", valid_result, 0, "Apple Speech bridge returned an invalid bounded response", false},
      {"negative length", valid_result, -5, "Apple Speech bridge returned an invalid bounded response", false},
      {"4,194,304 bytes", result_of_size(4'194'304), -1, "accepted", true},
      {"4,194,305 bytes", result_of_size(4'194'305), -1, "Apple Speech bridge returned an invalid bounded response",
       false},
      {"a missing required key", missing, -1, "Apple Speech bridge response was invalid", true},
      {"not JSON", std::string("nope"), -1, "Apple Speech bridge response was invalid", true},
      {"an error response",
       std::string(R"({"kind":"transcription","schemaVersion":1,"moduleId":"speech-transcriber",)"
                   R"("locale":"en-US","ensureAssets":true,"osVersion":"x","runtimeSupported":)"
                   R"(false,"assetStatusBefore":"unknown","assetStatusAfter":"unknown",)"
                   R"("totalElapsedMs":0,"transcript":"","wordCount":0,"segments":[],)"
                   R"j("notes":[],"error":"speechFailure(\"x\")"})j"),
       -1, "accepted", true},
  };
  const std::string frame = frame_of(metadata(1, false), {0.1f});
  for (const auto& c : cases) {
    FakeBridge::reset(c.response);
    if (c.reported != -1) FakeBridge::reported = c.reported;
    auto r = process_request_frame(frame, FakeBridge::bridge());
    EXPECT_EQ(r ? "accepted" : r.error(), c.expected) << c.name;
    if (r) {
      EXPECT_EQ(r->size(), c.response->size()) << c.name;
    }
    EXPECT_EQ(FakeBridge::freed.size(), c.handed_back ? 1u : 0u) << c.name;
    // The buffers the worker does not hand back were malloc'd by the fake; a real
    // bridge's null or untrusted length is not freed either.
  }
}

TEST(RequestFrame, TheSelfTestReceiptNeverRunsTheBridge) {
  const std::vector<float> samples = ramp(16000);
  FakeBridge::reset(valid_result);
  auto speech =
      process_request_frame(frame_of(metadata(16000, true, "speech", "en-US"), samples), FakeBridge::bridge());
  auto dictation =
      process_request_frame(frame_of(metadata(16000, true, "dictation", "fr-FR"), samples), FakeBridge::bridge());
  ASSERT_TRUE(speech && dictation);
  EXPECT_EQ(FakeBridge::calls, 0);
  EXPECT_EQ(*speech, *dictation);
  EXPECT_EQ(*speech, R"({"kind":"transport-acceptance","schemaVersion":1,"sampleCount":16000,"checksum":")" +
                         transcribe::apple_speech_worker::samples_checksum(samples) + R"(","runtimeSupported":false})");
  EXPECT_EQ(transcribe::apple_speech_worker::accept_receipt(*speech, samples), false);

  // One flipped bit of one sample changes the digest.
  std::vector<float> flipped = samples;
  flipped[7777] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(flipped[7777]) ^ 1u);
  auto other = process_request_frame(frame_of(metadata(16000, true), flipped), FakeBridge::bridge());
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *speech);
  // The known digest of one zero sample: FNV-1a 64 over four zero bytes.
  auto zero = process_request_frame(frame_of(metadata(1, true), {0.0f}), FakeBridge::bridge());
  ASSERT_TRUE(zero);
  EXPECT_NE(zero->find("\"checksum\":\"4d25767f9dce13f5\""), std::string::npos) << *zero;
}

}  // namespace
}  // namespace orvane::speech_worker

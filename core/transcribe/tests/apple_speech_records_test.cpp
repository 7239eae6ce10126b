#include <gtest/gtest.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <string>

#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::transcribe::apple_speech {
namespace {

// The helper's own layout: keys sorted, pretty, a final line feed.
const std::string result_text = R"({
  "assetStatusAfter" : "installed",
  "assetStatusBefore" : "supported",
  "ensureAssets" : true,
  "kind" : "transcription",
  "locale" : "en_US",
  "moduleId" : "speech-transcriber",
  "notes" : [],
  "osVersion" : "26.0",
  "runtimeSupported" : true,
  "schemaVersion" : 1,
  "segments" : [{ "durationMs" : 900, "startMs" : 0, "text" : "hello there" }, [1200, 400, "friend"]],
  "totalElapsedMs" : 18446744073709551615,
  "transcript" : "hello there friend",
  "wordCount" : 3
}
)";

std::string with(std::string_view key, std::string_view value) {
  std::string text = result_text;
  const auto at = text.find("\"" + std::string(key) + "\" : ");
  if (at == std::string::npos) return text.insert(2, fmt::format("\"{}\" : {},\n  ", key, value));
  const auto start = at + key.size() + 5;
  auto end = text.find('\n', start);
  if (text[end - 1] == ',') --end;
  return text.replace(start, end - start, value);
}

std::string without(std::string_view key) {
  std::string text = result_text;
  const auto at = text.find("\"" + std::string(key) + "\" : ");
  const auto end = text.find(",\n", at);
  return text.erase(at, end + 4 - at);
}

std::string result_failure(const std::string& text) {
  auto r = read_transcription_result(text);
  return r ? "read" : r.error().message;
}

TEST(AppleSpeechTranscriptionResult, ReadsTheHelpersLayout) {
  auto r = read_transcription_result(result_text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->first_result_elapsed_ms, std::nullopt);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(r->total_elapsed_ms, 18446744073709551615ull);
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(r->segments[1], (AppleSpeechTranscriptSegment{1200, 400, "friend"}));
  auto nulls = read_transcription_result(with("firstResultElapsedMs", "null").insert(2, "\"error\" : null,\n  "));
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_EQ(*nulls, *r);
}

TEST(AppleSpeechTranscriptionResult, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {without("segments"), "missing field `segments`"},
      {with("segments", "[]"), "read"},
      {with("segments", "null"), "invalid type: null, expected a sequence"},
      {with("notes", "null"), "invalid type: null, expected a sequence"},
      {with("notes", "[\"a\", 1]"), "invalid type: integer `1`, expected a string"},
      {with("wordCount", "3.0"), "invalid type: floating point `3.0`, expected u64"},
      {with("wordCount", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("schemaVersion", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("schemaVersion", "2"), "read"},
      {with("kind", "\"anything\""), "read"},
      {with("ownKey", "{\"nested\" : [1, 2]}"), "read"},
      {with("locale", "null"), "invalid type: null, expected a string"},
      {with("runtimeSupported", "1"), "invalid type: integer `1`, expected a boolean"},
      {with("segments", "[[0, 900]]"), "invalid length 2, expected struct AppleSpeechTranscriptSegment with 3 elements"},
      {with("segments", "[[0, 900, \"a\", \"b\"]]"), "trailing characters"},
      {with("segments", "[{\"startMs\" : 0, \"durationMs\" : 1}]"), "missing field `text`"},
      {with("kind", "\"a\", \"kind\" : \"b\""), "duplicate field `kind`"},
      {R"({"kind":"transcription","schema_version":1})", "missing field `schemaVersion`"},
      {R"(["transcription",1,"m","l",true,"os",true,"s","s",0,null,"",0,[],[]])",
       "invalid length 15, expected struct AppleSpeechTranscriptionResult with 16 elements"},
      {R"(["transcription",1,"m","l",true,"os",true,"s","s",0,null,"",0,[],[],null])", "read"},
      {result_text + result_text, "trailing characters"},
      {"", "EOF while parsing a value"},
      {"7", "invalid type: integer `7`, expected struct AppleSpeechTranscriptionResult"},
      {with("transcript", "\"caf\xe9\""), "invalid unicode code point"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(result_failure(text), want) << text;
}

TEST(AppleSpeechCapabilityReport, ReaderCases) {
  const std::string speech =
      R"({"assetStatus":"installed","installedLocales":["en_US"],"isAvailable":true,"moduleId":"speech-transcriber","supportedLocales":["de_DE","en_US"]})";
  const auto report = [&](std::string_view dictation) {
    return fmt::format(
        R"({{"dictationTranscriber":{},"kind":"capabilities","notes":[],"osVersion":"26.0","readOnly":true,)"
        R"("runtimeSupported":true,"schemaVersion":1,"speechTranscriber":{}}})",
        dictation, speech);
  };
  const std::pair<std::string, std::string> cases[] = {
      {report(R"({"assetStatus":"unknown","installedLocales":[],"moduleId":"dictation-transcriber","supportedLocales":[]})"),
       "read"},
      {report(R"({"installedLocales":[],"moduleId":"dictation-transcriber","supportedLocales":[]})"),
       "missing field `assetStatus`"},
      {report(R"(["dictation-transcriber",null,"unknown",[],[]])"), "read"},
      {report(R"(["dictation-transcriber","unknown",[],[]])"), "invalid type: string \"unknown\", expected a boolean"},
      {report(R"(["dictation-transcriber",false,"unknown",[]])"),
       "invalid length 4, expected struct AppleSpeechModuleCapability with 5 elements"},
      {report("null"), "invalid type: null, expected struct AppleSpeechModuleCapability"},
      {R"({"kind":"capabilities"})", "missing field `schemaVersion`"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_capability_report(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
  auto r = read_capability_report(report(R"(["dictation-transcriber",null,"unknown",[],[]])") + "\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dictation_transcriber.is_available, std::nullopt);
  EXPECT_EQ(r->speech_transcriber.is_available, true);
  EXPECT_EQ(r->speech_transcriber.supported_locales, (std::vector<std::string>{"de_DE", "en_US"}));
  EXPECT_EQ(read_capability_report(report(speech) + "\n{}").error().message, "trailing characters");
}

}  // namespace
}  // namespace orvane::transcribe::apple_speech

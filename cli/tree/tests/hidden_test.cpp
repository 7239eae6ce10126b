// Hidden worker and helper commands: they parse and show their own help, and the
// program's command list leaves them out.
#include <cmath>

#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const testing::Words parakeet = {"--binary", "pk", "--model-path", "m", "--audio-path", "a", "--vocab-path", "v",
                                 "--model-id", "any-id"};

testing::Words with(testing::Words head, const testing::Words& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Hidden, Accepted) {
  expect_accepted({
      {{"process-queue"}, R"({"process-queue":{}})"},
      {{"policy-audit"}, R"({"policy-audit":{}})"},
      {with({"parakeet-helper"}, parakeet),
       R"({"parakeet-helper":{"binary":"pk","model_path":"m","audio_path":"a","vocab_path":"v","model_id":"any-id",
           "gpu":false,"fp16":false,"vad_path":null,"vad_threshold":0.5}})",
       true},
      {with({"parakeet-helper", "--gpu", "--fp16", "--vad-path", "vad.bin", "--vad-threshold=-0.25"}, parakeet),
       R"({"parakeet-helper":{"binary":"pk","model_path":"m","audio_path":"a","vocab_path":"v","model_id":"any-id",
           "gpu":true,"fp16":true,"vad_path":"vad.bin","vad_threshold":-0.25}})"},
      {with({"parakeet-benchmark"}, parakeet),
       R"({"parakeet-benchmark":{"binary":"pk","model_path":"m","audio_path":"a","vocab_path":"v","model_id":"any-id",
           "gpu":false,"vad_path":null,"vad_threshold":0.5}})",
       true},
      {{"preflight-record"}, R"({"preflight-record":{"mode":"meeting","intent":"auto","allow_degraded":false,
           "json":false}})",
       true},
      {{"preflight-record", "--mode", "quick-thought", "--intent", "call", "--allow-degraded", "--json"},
       R"({"preflight-record":{"mode":"quick-thought","intent":"call","allow_degraded":true,"json":true}})"},
  });
}

TEST(Hidden, FloatsAcceptInfinityAndNan) {
  for (const auto& [word, check] : std::vector<std::pair<std::string, bool (*)(float)>>{
           {"=1e50", [](float v) { return std::isinf(v) && v > 0; }},
           {"=NaN", [](float v) { return std::isnan(v); }},
           {"=-infinity", [](float v) { return std::isinf(v) && v < 0; }}}) {
    const auto cli = cli_tree::parse(testing::line(with({"parakeet-benchmark", "--vad-threshold" + word}, parakeet)));
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    EXPECT_TRUE(check(std::get<ParakeetBenchmark>(cli->command).vad_threshold)) << word;
  }
}

TEST(Hidden, Refused) {
  const std::string missing = "the following required arguments were not provided:";
  expect_refused({
      {{"parakeet-helper", "--binary", "pk"}, missing, "--model-path <MODEL_PATH>"},
      {{"parakeet-helper", "--binary", "pk"}, missing, "--model-id <MODEL_ID>"},
      {{"parakeet-benchmark"}, missing, "--binary <BINARY>"},
      {with({"parakeet-benchmark", "--fp16"}, parakeet), "unexpected argument '--fp16' found", {},
       "to pass '--fp16' as a value, use '-- --fp16'"},
      {with({"parakeet-helper", "--vad-threshold", "half"}, parakeet),
       "invalid value 'half' for '--vad-threshold <VAD_THRESHOLD>': invalid float literal"},
      {with({"parakeet-helper", "--vad-threshold", "0x1p-1"}, parakeet),
       "invalid value '0x1p-1' for '--vad-threshold <VAD_THRESHOLD>': invalid float literal"},
      {with({"parakeet-helper", "--vad-threshold="}, parakeet),
       "invalid value '' for '--vad-threshold <VAD_THRESHOLD>': cannot parse float from empty string"},
      {{"preflight-record", "--mode", "Meeting"}, "invalid value 'Meeting' for '--mode <MODE>'",
       "[possible values: meeting, quick-thought]", "a similar value exists: 'meeting'"},
      {{"preflight-record", "--intent", "CALL"}, "invalid value 'CALL' for '--intent <INTENT>'",
       "[possible values: auto, memo, room, call]", "a similar value exists: 'call'"},
      {{"process-queue", "now"}, "unexpected argument 'now' found"},
      {{"policy-audit", "--json"}, "unexpected argument '--json' found", {},
       "to pass '--json' as a value, use '-- --json'"},
  });
}

TEST(Hidden, LeftOutOfTheCommandListOnly) {
  const auto root = cli_tree::parse(testing::line({"--help"}));
  ASSERT_FALSE(root.has_value());
  for (const std::string name : {"process-queue", "policy-audit", "parakeet-helper", "parakeet-benchmark",
                                 "preflight-record"}) {
    EXPECT_EQ(root.error().text.find(name), std::string::npos) << name;
    const auto own = cli_tree::parse(testing::line({name, "-h"}));
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().status, 0);
    EXPECT_NE(own.error().text.find("Usage: pellum " + name), std::string::npos);
  }
  // Not even as a tip for a misspelling.
  const auto typo = cli_tree::parse(testing::line({"process-queu"}));
  ASSERT_FALSE(typo.has_value());
  EXPECT_EQ(typo.error().text.find("'process-queue'"), std::string::npos) << typo.error().text;
}

}  // namespace
}  // namespace orvane::cli_tree

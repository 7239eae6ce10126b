// Re-processing and transcription commands: clean, redo-speaker-mapping, resummarize,
// process and transcribe.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

TEST(Reprocess, Accepted) {
  expect_accepted({
      {{"process", "a.wav"},
       R"({"process":{"path":"a.wav","content_type":"memo","note":null,"title":null,"language":null,"template":null,
           "authorized_input_fd":null,"authorized_input_bytes":null,"authorized_input_format":null}})",
       true},
      {{"process", "a.wav", "-t", "meeting", "-n", "idea", "-l", "en", "--template", "standup"},
       R"({"process":{"path":"a.wav","content_type":"meeting","note":"idea","language":"en","template":"standup"}})"},
      {{"process", "a.wav", "-t", "podcast"}, R"({"process":{"path":"a.wav","content_type":"podcast"}})"},
      {{"process", "a.wav", "--authorized-input-fd=-1", "--authorized-input-bytes", "18446744073709551615",
        "--authorized-input-format", "m4a"},
       R"({"process":{"path":"a.wav","authorized_input_fd":-1,"authorized_input_bytes":18446744073709551615,
           "authorized_input_format":"m4a"}})"},
      {{"process", "a.wav", "--authorized-input-fd", "2147483647", "--authorized-input-bytes", "+0",
        "--authorized-input-format", ""},
       R"({"process":{"path":"a.wav","authorized_input_fd":2147483647,"authorized_input_bytes":0,
           "authorized_input_format":""}})"},
      {{"resummarize", "standup", "--ingest"}, R"({"resummarize":{"meeting":"standup","ingest":true}})"},
      {{"resummarize", "m.md", "--apply", "--engine", "ollama", "--template", "1-on-1", "--json"},
       R"({"resummarize":{"meeting":"m.md","apply":true,"engine":"ollama","template":"1-on-1","json":true}})"},
      {{"clean", "all"}, R"({"clean":{"meeting":"all","apply":false}})", true},
      {{"clean", "m.md", "--apply"}, R"({"clean":{"meeting":"m.md","apply":true}})"},
      {{"redo-speaker-mapping", "advisor call", "--json"},
       R"({"redo-speaker-mapping":{"meeting":"advisor call","apply":false,"engine":null,"json":true}})", true},
      {{"transcribe", "a.wav", "--diarize", "--json", "-l", "es"},
       R"({"transcribe":{"path":"a.wav","json":true,"language":"es","diarize":true}})", true},
  });
}

TEST(Reprocess, Refused) {
  const std::string missing = "the following required arguments were not provided:";
  expect_refused({
      {{"clean"}, missing, "<MEETING>"},
      {{"redo-speaker-mapping"}, missing, "<MEETING>"},
      {{"resummarize"}, missing, "<MEETING>"},
      {{"process"}, missing, "<PATH>"},
      {{"transcribe"}, missing, "<PATH>"},
      {{"redo-speaker-mapping", "advisor", "call"}, "unexpected argument 'call' found"},
      // The authorized-input trio: each alone or in pairs names what is missing.
      {{"process", "a.wav", "--authorized-input-fd", "3"}, missing,
       "--authorized-input-bytes <AUTHORIZED_INPUT_BYTES>"},
      {{"process", "a.wav", "--authorized-input-fd", "3"}, missing,
       "--authorized-input-format <AUTHORIZED_INPUT_FORMAT>"},
      {{"process", "a.wav", "--authorized-input-bytes", "10"}, missing, "--authorized-input-fd <AUTHORIZED_INPUT_FD>"},
      {{"process", "a.wav", "--authorized-input-format", "m4a", "--authorized-input-bytes", "10"}, missing,
       "--authorized-input-fd <AUTHORIZED_INPUT_FD>"},
      {{"process", "a.wav", "--authorized-input-fd", "3", "--authorized-input-format", "m4a"}, missing,
       "--authorized-input-bytes <AUTHORIZED_INPUT_BYTES>"},
      {{"process", "--authorized-input-fd", "3", "--authorized-input-bytes", "1", "--authorized-input-format", "m4a"},
       missing, "<PATH>"},
      {{"process", "a.wav", "--authorized-input-fd", "2147483648"},
       "invalid value '2147483648' for '--authorized-input-fd <AUTHORIZED_INPUT_FD>': 2147483648 is not in "
       "-2147483648..=2147483647"},
      {{"process", "a.wav", "--authorized-input-fd", "three"},
       "invalid value 'three' for '--authorized-input-fd <AUTHORIZED_INPUT_FD>': invalid digit found in string"},
      {{"process", "a.wav", "--authorized-input-bytes=-1"},
       "invalid value '-1' for '--authorized-input-bytes <AUTHORIZED_INPUT_BYTES>': invalid digit found in string"},
      {{"process", "a.wav", "--authorized-input-bytes", "-1"}, "unexpected argument '-1' found", {},
       "to pass '-1' as a value, use '-- -1'"},
  });
}

TEST(Reprocess, HiddenOptionsStayOutOfHelp) {
  const auto help = cli_tree::parse(testing::line({"process", "--help"}));
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().text.find("authorized"), std::string::npos);
  EXPECT_NE(help.error().text.find("[default: memo]"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli_tree

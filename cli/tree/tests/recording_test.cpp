// Recording commands: record, mic-toggle, note, stop, sensitive, extend, recover-stem.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

TEST(Recording, Accepted) {
  expect_accepted({
      {{"record"},
       R"({"record":{"title":null,"context":null,"mode":"meeting","intent":"auto","allow_degraded":false,
           "skip_audio_probe":null,"consent":null,"consent_notice":null,"language":null,"device":null,
           "source":[],"call":false,"diagnose":null,"mute_mic":false,"template":null}})",
       true},
      {{"record", "-t", "Standup", "-c", "why", "--mode", "quick-thought", "--intent", "call"},
       R"({"record":{"title":"Standup","context":"why","mode":"quick-thought","intent":"call"}})"},
      {{"record", "--source", "Yeti Nano", "--source", "desk.monitor", "--source", "x"},
       R"({"record":{"source":["Yeti Nano","desk.monitor","x"]}})"},
      // No rules between capture options: the handler decides.
      {{"record", "--call", "--intent", "memo", "-D", "Mic", "--source", "a", "--diagnose", "a.wav", "--mute-mic"},
       R"({"record":{"intent":"memo","device":"Mic","source":["a"],"call":true,"diagnose":"a.wav","mute_mic":true}})"},
      {{"record", "--consent", "anything", "--skip-audio-probe", "", "--consent-notice", ""},
       R"({"record":{"skip_audio_probe":"","consent":"anything","consent_notice":""}})"},
      {{"record", "-l", "ur", "--template", "1-on-1", "--allow-degraded"},
       R"({"record":{"allow_degraded":true,"language":"ur","template":"1-on-1"}})"},
      // Short forms: joined, with "=", and clusters of flags ending in an option.
      {{"record", "-lur"}, R"({"record":{"language":"ur"}})"},
      {{"record", "-l=ur"}, R"({"record":{"language":"ur"}})"},
      {{"record", "--language=ur"}, R"({"record":{"language":"ur"}})"},
      {{"record", "-vlur"}, R"({"record":{"language":"ur"}})"},
      {{"record", "--title=-x"}, R"({"record":{"title":"-x"}})"},
      {{"record", "--title", "-"}, R"({"record":{"title":"-"}})"},
      {{"record", "--title="}, R"({"record":{"title":""}})"},
      {{"mic-toggle"}, R"({"mic-toggle":{"state":null}})", true},
      {{"mic-toggle", "--state", "on"}, R"({"mic-toggle":{"state":"on"}})"},
      {{"mic-toggle", "--state=off"}, R"({"mic-toggle":{"state":"off"}})"},
      {{"mic-toggle", "--state", "ON"}, R"({"mic-toggle":{"state":"on"}})"},
      {{"mic-toggle", "--state=Off"}, R"({"mic-toggle":{"state":"off"}})"},
      {{"note", "several words in one"}, R"({"note":{"text":"several words in one","meeting":null}})", true},
      {{"note", ""}, R"({"note":{"text":"","meeting":null}})", true},
      {{"note", "-m", "m.md", "text"}, R"({"note":{"text":"text","meeting":"m.md"}})"},
      {{"note", "--", "-starts with a dash"}, R"({"note":{"text":"-starts with a dash"}})"},
      {{"note", "-"}, R"({"note":{"text":"-"}})"},
      {{"stop"}, R"({"stop":{}})"},
      {{"extend"}, R"({"extend":{}})"},
      {{"sensitive", "start"}, R"({"sensitive":{"command":{"start":{"title":null}}}})", true},
      {{"sensitive", "start", "-t", "Board"}, R"({"sensitive":{"command":{"start":{"title":"Board"}}}})"},
      {{"sensitive", "stop"}, R"({"sensitive":{"command":{"stop":{}}}})"},
      {{"recover-stem", "in.wav", "--output-dir", "out"},
       R"({"recover-stem":{"path":"in.wav","output_dir":"out","chunk_secs":3600}})", true},
      {{"recover-stem", "--output-dir", "out", "in.wav", "--chunk-secs", "0"},
       R"({"recover-stem":{"path":"in.wav","output_dir":"out","chunk_secs":0}})"},
      {{"recover-stem", "in.wav", "--output-dir", "out", "--chunk-secs", "+99999"},
       R"({"recover-stem":{"path":"in.wav","output_dir":"out","chunk_secs":99999}})"},
  });
}

TEST(Recording, Refused) {
  expect_refused({
      {{"record", "--mode", "Meeting"}, "invalid value 'Meeting' for '--mode <MODE>'",
       "[possible values: meeting, quick-thought]", "a similar value exists: 'meeting'"},
      {{"record", "--intent", "ROOM"}, "invalid value 'ROOM' for '--intent <INTENT>'",
       "[possible values: auto, memo, room, call]", "a similar value exists: 'room'"},
      {{"record", "--intent="}, "invalid value '' for '--intent <INTENT>'", "[possible values: auto, memo, room, call]"},
      {{"mic-toggle", "--state", "mute"}, "invalid value 'mute' for '--state <STATE>'", "[possible values: on, off]"},
      {{"record", "--skip-audio-probe"}, "a value is required for '--skip-audio-probe <REASON>' but none was supplied"},
      {{"record", "-d", "Mic"}, "unexpected argument '-d' found", {}, "to pass '-d' as a value, use '-- -d'"},
      {{"record", "--diagnose", ""}, "a value is required for '--diagnose <WAV_FILE>' but none was supplied"},
      {{"record", "--title", "a", "--title", "b"}, "the argument '--title <TITLE>' cannot be used multiple times"},
      {{"record", "stray"}, "unexpected argument 'stray' found"},
      {{"recover-stem", "in.wav"}, "the following required arguments were not provided:", "--output-dir <OUTPUT_DIR>"},
      {{"recover-stem", "--output-dir", "out"}, "the following required arguments were not provided:", "<PATH>"},
      {{"recover-stem", "", "--output-dir", "out"}, "a value is required for '<PATH>' but none was supplied"},
      {{"recover-stem", "in.wav", "--output-dir", "out", "--chunk-secs", "-5"}, "unexpected argument '-5' found", {},
       "to pass '-5' as a value, use '-- -5'"},
      {{"recover-stem", "in.wav", "--output-dir", "out", "--chunk-secs", "1h"},
       "invalid value '1h' for '--chunk-secs <CHUNK_SECS>': invalid digit found in string"},
      {{"note"}, "the following required arguments were not provided:", "<TEXT>"},
      {{"note", "one", "two"}, "unexpected argument 'two' found"},
      {{"stop", "now"}, "unexpected argument 'now' found"},
      {{"extend", "--json"}, "unexpected argument '--json' found", {}, "to pass '--json' as a value, use '-- --json'"},
      {{"sensitive", "-v"}, "'pellum sensitive' requires a subcommand but one was not provided",
       "[subcommands: start, stop, help]"},
      {{"sensitive", "begin"}, "unrecognized subcommand 'begin'"},
      {{"sensitive", "stop", "--title", "x"}, "unexpected argument '--title' found", {},
       "to pass '--title' as a value, use '-- --title'"},
  });
}

TEST(Recording, SensitiveAloneShowsItsHelpAsAnError) {
  const auto alone = cli_tree::parse(testing::line({"sensitive"}));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().status, 2);
  EXPECT_EQ(alone.error().stream, cli_tree::Stream::Err);
  EXPECT_TRUE(alone.error().text.starts_with("Start or stop a no-capture sensitive meeting\n\nUsage: pellum sensitive"));
  // A global option given before the command is not an argument of `sensitive`.
  const auto after_global = cli_tree::parse(testing::line({"-v", "sensitive"}));
  ASSERT_FALSE(after_global.has_value());
  EXPECT_EQ(after_global.error().text, alone.error().text);
}

TEST(Recording, PathValuesKeepTheirBytes) {
  const auto cli = cli_tree::parse(testing::line({"recover-stem", "caf\xe9.wav", "--output-dir", "out\xff"}));
  ASSERT_TRUE(cli.has_value()) << cli.error().text;
  const auto& stem = std::get<RecoverStem>(cli->command);
  EXPECT_EQ(stem.path.native(), "caf\xe9.wav");
  EXPECT_EQ(stem.output_dir.native(), "out\xff");
}

}  // namespace
}  // namespace orvane::cli_tree

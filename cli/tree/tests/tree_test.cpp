// The parser core: root, help, version, usage errors and their texts, value kinds.
#include <gtest/gtest.h>

#include <limits>

#include "harness.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/parse.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_tree {
namespace {

using testing::Accept;
using testing::line;
using testing::Refuse;
using cli_tree::Exit;
using cli_tree::Stream;

template <class T>
std::string failure(const std::expected<T, cli_tree::NumberError>& parsed) {
  return parsed ? std::string("(parsed)") : parsed.error().text();
}

Exit exit_of(const testing::Words& words) {
  const auto cli = cli_tree::parse(line(words));
  EXPECT_FALSE(cli.has_value()) << testing::joined(words);
  return cli ? Exit{} : cli.error();
}

std::string root_help(bool long_form) {
  static const cli_tree::Tree tree = cli_tree::Tree::declared();
  return cli_tree::help_text({"pellum", {&tree.root()}}, long_form);
}

TEST(Root, AloneShowsHelpAsAUsageError) {
  const Exit exit = exit_of({});
  EXPECT_EQ(exit.stream, Stream::Err);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.text, root_help(false));
  EXPECT_TRUE(exit.text.starts_with("CLI for Pellum \u2014 record, transcribe, and search conversation memory\n\n"
                                    "Usage: pellum [OPTIONS] <COMMAND>\n"));
}

TEST(Root, HelpRequestsGoToStandardOutput) {
  for (const testing::Words& words : {testing::Words{"--help"}, {"help"}, {"-h"}, {"-v", "help"}}) {
    const Exit exit = exit_of(words);
    EXPECT_EQ(exit.stream, Stream::Out);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, root_help(true));
  }
}

TEST(Root, CommandListShowsVisibleCommandsInOrderAndEndsWithHelp) {
  static const cli_tree::Tree tree = cli_tree::Tree::declared();
  std::vector<std::string> expected;
  for (const cli_tree::Command& command : tree.root().subcommands)
    if (!command.hidden) expected.emplace_back(command.name);
  expected.emplace_back("help");
  const std::string help = root_help(false);
  const auto from = help.find("\nCommands:\n") + 11;
  const std::string list = help.substr(from, help.find("\n\nOptions:\n") - from);
  std::vector<std::string> shown;
  for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
    if (list.compare(at, 3, "   ") == 0) continue;  // a wrapped about
    shown.push_back(list.substr(at + 2, list.find(' ', at + 2) - at - 2));
    if (list.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(help.ends_with("Options:\n  -v, --verbose  Enable verbose output (debug logs to stderr)\n"
                             "  -h, --help     Print help\n  -V, --version  Print version\n"));
}

TEST(Root, Versions) {
  Exit exit = exit_of({"-V"});
  EXPECT_EQ(exit.stream, Stream::Out);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.text, "pellum 0.30.6\n");
  exit = exit_of({"--version"});
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(exit.text.starts_with("pellum 0.30.6\n"));
  EXPECT_EQ(std::count(exit.text.begin(), exit.text.end(), '\n'), 2);
  // The version flags belong to the root only.
  testing::expect_refused({{{"record", "-V"}, "unexpected argument '-V' found", {}, "to pass '-V' as a value, use '-- -V'"},
                           {{"record", "--version"}, "unexpected argument '--version' found", {},
                            "to pass '--version' as a value, use '-- --version'"}});
}

TEST(Root, VerboseIsGlobal) {
  for (const testing::Words& words : {testing::Words{"record", "-v"}, {"-v", "record"}, {"--verbose", "record"},
                                      {"sensitive", "start", "--verbose"}, {"sensitive", "-v", "stop"}}) {
    const auto cli = cli_tree::parse(line(words));
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    EXPECT_TRUE(cli->verbose) << testing::joined(words);
  }
  const auto quiet = cli_tree::parse(line({"record"}));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->verbose);
}

TEST(Root, UsageErrors) {
  testing::expect_refused({
      {{"-v"}, "'pellum' requires a subcommand but one was not provided"},
      {{"recrod"}, "unrecognized subcommand 'recrod'", {}, "a similar subcommand exists: 'record'"},
      {{"cleanu"}, "unrecognized subcommand 'cleanu'", {}, "some similar subcommands exist: 'cleanup', 'clean'"},
      {{"help", "nosuch"}, "unrecognized subcommand 'nosuch'"},
      {{"help", "-x"}, "unexpected argument '-x' found", {}, "to pass '-x' as a value, use '-- -x'"},
      {{"help", "record", "extra"}, "unrecognized subcommand 'extra'"},
      {{"--nosuch"}, "unexpected argument '--nosuch' found", {}, "to pass '--nosuch' as a value, use '-- --nosuch'"},
      {{"--verbos"}, "unexpected argument '--verbos' found", {}, "a similar argument exists: '--verbose'"},
      {{"-v", "record", "-v"}, "the argument '--verbose' cannot be used multiple times"},
      {{"record", "--call=yes"}, "unexpected value 'yes' for '--call' found; no more were expected"},
      {{"record", "--title"}, "a value is required for '--title <TITLE>' but none was supplied"},
      {{"record", "--title", "--call"}, "a value is required for '--title <TITLE>' but none was supplied"},
      {{"record", "--title", "-x"}, "unexpected argument '-x' found", {}, "to pass '-x' as a value, use '-- -x'"},
      {{"record", "--mode", "Meeting"}, "invalid value 'Meeting' for '--mode <MODE>'",
       "[possible values: meeting, quick-thought]", "a similar value exists: 'meeting'"},
      {{"record", "--json", "--json"}, "unexpected argument '--json' found", {},
       "to pass '--json' as a value, use '-- --json'"},
      {{"note", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"record", "--title", "a\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"record", "--\xff"}, "invalid UTF-8 was detected in one or more arguments"},
  });
}

TEST(Root, MissingSubcommandListsVisibleNamesOnly) {
  const Exit exit = exit_of({"-v"});
  EXPECT_NE(exit.text.find("\n  [subcommands: recover-stem, record, mic-toggle, "), std::string::npos) << exit.text;
  EXPECT_NE(exit.text.find(", delete, confirm, help]\n"), std::string::npos);
  EXPECT_EQ(exit.text.find("process-queue"), std::string::npos);
  EXPECT_EQ(exit.text.find("coach"), std::string::npos);
  EXPECT_NE(exit.text.find(" copilot,"), std::string::npos);
  const Exit help_usage = exit_of({"help", "-x"});
  EXPECT_NE(help_usage.text.find("\nUsage: pellum help [COMMAND]...\n"), std::string::npos);
}

TEST(Root, HelpSubcommandPrintsTheLongHelpOfTheNamedCommand) {
  EXPECT_EQ(exit_of({"help", "record"}).text, exit_of({"record", "--help"}).text);
  EXPECT_EQ(exit_of({"help", "sensitive", "start"}).text, exit_of({"sensitive", "start", "--help"}).text);
  EXPECT_EQ(exit_of({"sensitive", "help", "start"}).text, exit_of({"sensitive", "start", "--help"}).text);
  EXPECT_EQ(exit_of({"sensitive", "help"}).text, exit_of({"sensitive", "--help"}).text);
  const Exit help_of_help = exit_of({"help", "help"});
  EXPECT_EQ(help_of_help.status, 0);
  EXPECT_NE(help_of_help.text.find("Usage: pellum help [COMMAND]...\n"), std::string::npos);
  // Asking `help` itself for help is answered, not refused.
  for (const char* word : {"--help", "-h"}) {
    const Exit asked = exit_of({"help", word});
    EXPECT_EQ(asked.status, 0) << word << asked.text;
    EXPECT_EQ(asked.stream, Stream::Out) << word;
    EXPECT_NE(asked.text.find("Usage: pellum help [COMMAND]...\n"), std::string::npos) << asked.text;
  }
  EXPECT_EQ(exit_of({"help", "record", "--help"}).text, exit_of({"record", "--help"}).text);
}

TEST(Root, FirstHelpRequestOrErrorInWordOrderWins) {
  EXPECT_EQ(exit_of({"record", "-h", "--mode", "bad"}).status, 0);
  EXPECT_EQ(exit_of({"record", "--mode", "bad", "-h"}).status, 2);
  // Missing required arguments are judged last: help still wins after them.
  EXPECT_EQ(exit_of({"recover-stem", "-h"}).status, 0);
  EXPECT_EQ(exit_of({"note", "--help"}).stream, Stream::Out);
}

TEST(Values, Integers) {
  struct Case {
    std::string_view word;
    std::optional<std::uint64_t> value;
    std::string_view reason;
  };
  const Case u64_cases[] = {
      {"0", 0, ""},
      {"+8080", 8080, ""},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
      {"18446744073709551616", {}, "number too large to fit in target type"},
      {"-1", {}, "invalid digit found in string"},
      {"-0", {}, "invalid digit found in string"},
      {"+", {}, "invalid digit found in string"},
      {"", {}, "cannot parse integer from empty string"},
      {"10s", {}, "invalid digit found in string"},
      {"0x10", {}, "invalid digit found in string"},
      {" 1", {}, "invalid digit found in string"},
      {"2.5", {}, "invalid digit found in string"},
  };
  for (const Case& c : u64_cases) {
    const auto parsed = cli_tree::parse_u64(c.word);
    if (c.value) {
      EXPECT_EQ(parsed.value_or(1234), *c.value) << c.word;
    } else {
      EXPECT_EQ(failure(parsed), c.reason) << c.word;
    }
  }
  EXPECT_EQ(cli_tree::parse_i64("-9223372036854775808").value_or(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(failure(cli_tree::parse_i64("-9223372036854775809")), "number too small to fit in target type");
  EXPECT_EQ(failure(cli_tree::parse_i64("9223372036854775808")), "number too large to fit in target type");
  EXPECT_EQ(failure(cli_tree::parse_i64("-")), "invalid digit found in string");
  EXPECT_EQ(cli_tree::parse_i64("+7").value_or(0), 7);
  EXPECT_EQ(failure(cli_tree::parse_ranged("70000", 0, 65535)), "70000 is not in 0..=65535");
  EXPECT_EQ(failure(cli_tree::parse_ranged("-1", 0, 65535)), "-1 is not in 0..=65535");
  EXPECT_EQ(failure(cli_tree::parse_ranged("2147483648", -2147483648LL, 2147483647)),
            "2147483648 is not in -2147483648..=2147483647");
  EXPECT_EQ(failure(cli_tree::parse_ranged("99999999999999999999", 0, 65535)), "number too large to fit in target type");
}

TEST(Values, Floats) {
  EXPECT_EQ(cli_tree::parse_f32("0.5").value_or(0), 0.5F);
  EXPECT_EQ(cli_tree::parse_f32("+1e2").value_or(0), 100.0F);
  EXPECT_EQ(cli_tree::parse_f32(".5").value_or(0), 0.5F);
  EXPECT_EQ(cli_tree::parse_f32("5.").value_or(0), 5.0F);
  EXPECT_EQ(cli_tree::parse_f32("-2E-1").value_or(0), -0.2F);
  EXPECT_TRUE(std::isinf(cli_tree::parse_f32("1e50").value_or(0)));
  EXPECT_TRUE(std::isinf(cli_tree::parse_f32("-Infinity").value_or(0)));
  EXPECT_TRUE(std::isinf(cli_tree::parse_f32("INF").value_or(0)));
  EXPECT_TRUE(std::isnan(cli_tree::parse_f32("NaN").value_or(0)));
  for (std::string_view bad : {"0x1p3", "1e", ".", "e5", " 1", "1 ", "1,5", "infinit", "nan1", "--1", "1.2.3"})
    EXPECT_EQ(failure(cli_tree::parse_f32(bad)), "invalid float literal") << bad;
  EXPECT_EQ(failure(cli_tree::parse_f32("")), "cannot parse float from empty string");
}

TEST(Display, ControlCharactersAreEscaped) {
  EXPECT_EQ(cli_tree::escape_controls("plain words, caf\u00e9 \u2014 \u65e5\u672c"), "plain words, caf\u00e9 \u2014 \u65e5\u672c");
  EXPECT_EQ(cli_tree::escape_controls("a\x1b[2Jb\n\t\r\x7f"), "a\\x1B[2Jb\\n\\t\\r\\x7F");
  EXPECT_EQ(cli_tree::escape_controls("\u009b31m"), "\\u{9B}31m");
  EXPECT_EQ(cli_tree::escape_controls("evil\u202Egpj.exe \u2066x\u2069 \u200F"), "evil\\u{202E}gpj.exe \\u{2066}x\\u{2069} \\u{200F}");
  EXPECT_EQ(cli_tree::escape_controls("x\xffy"), "x\\xFFy");
  EXPECT_EQ(cli_tree::program_name("/usr/local/bin/pellum"), "pellum");
  EXPECT_EQ(cli_tree::program_name("rec"), "rec");
  EXPECT_EQ(cli_tree::program_name(""), "pellum");
  EXPECT_EQ(cli_tree::program_name("/"), "pellum");
  EXPECT_EQ(cli_tree::program_name("/tmp/evil\x1b]0;title\x07"), "evil\\x1B]0;title\\x07");
}

TEST(Display, EchoedWordsAndProgramNameCannotDriveTheTerminal) {
  const Exit exit = exit_of({"record", "--mode", "\x1b[2J"});
  EXPECT_NE(exit.text.find("error: invalid value '\\x1B[2J' for '--mode <MODE>'\n"), std::string::npos);
  EXPECT_EQ(exit.text.find('\x1b'), std::string::npos);
  // An unknown subcommand, at the root and below it.
  const std::pair<testing::Words, std::string> subcommands[] = {
      {{"rec\x1b]0;owned\x07"}, "error: unrecognized subcommand 'rec\\x1B]0;owned\\x07'\n"},
      {{"people", "ana\x1b[2J\n"}, "error: unrecognized subcommand 'ana\\x1B[2J\\n'\n"},
  };
  for (const auto& [words, expected] : subcommands) {
    const Exit refused = exit_of(words);
    EXPECT_TRUE(refused.text.starts_with(expected)) << refused.text;
    EXPECT_EQ(refused.text.find_first_of("\x1b\x07"), std::string::npos) << refused.text;
  }
  const auto odd = cli_tree::parse(std::vector<std::string>{"/bin/pel\nlum", "--nosuch"});
  ASSERT_FALSE(odd.has_value());
  EXPECT_NE(odd.error().text.find("Usage: pel\\nlum [OPTIONS] <COMMAND>"), std::string::npos);
  const auto none = cli_tree::parse(std::vector<std::string>{});
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().text.find("Usage: pellum [OPTIONS] <COMMAND>"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli_tree

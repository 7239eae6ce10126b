// The demo's texts, which the build embeds from cli/app/data/demo, stay byte for byte what
// the code wrote when they were string literals: every note the corpus and the sample
// meetings write, the agent's files and entry, and every path through the walkthrough
// and the preview, compared by SHA-256 with the digests that code produced. A
// deliberate change of a text updates its digest. Every command line the texts suggest
// is one this build's command tree accepts. And the templates' one-pass filling.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "main/dispatch.hpp"
#include "program.hpp"
#include "commands/demo.hpp"
#include "commands/demo_agent.hpp"
#include "commands/demo_corpus.hpp"
#include "commands/demo_data.hpp"
#include "orvane/test_support/env.hpp"
#include "commands/query_text.hpp"
#include "orvane/cli_tree/matcher.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using Clock = std::chrono::system_clock;

std::string digest_of(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

struct Digest {
  std::string what;
  std::string sha;
};

// Compares each pair; a mismatch prints the digest the code gives now, ready to paste.
void expect_digests(const std::vector<Digest>& expected, const std::vector<Digest>& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].what, expected[i].what);
    EXPECT_EQ(actual[i].sha, expected[i].sha) << "{\"" << actual[i].what << "\", \"" << actual[i].sha << "\"},";
  }
}

Clock::time_point texts_utc(int y, unsigned m, unsigned d, int hour) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours(hour);
}

TEST(DemoTexts, CorpusNotesAndAgentFiles) {
  std::vector<Digest> actual;
  for (const auto& file : demo_corpus_files()) actual.push_back({std::string(file.name), digest_of(file.text)});

  orvane::test_support::TempDir dir;
  auto installed = install_demo_corpus(dir / "demo");
  ASSERT_TRUE(installed);
  for (const auto& file : demo_corpus_files())
    EXPECT_EQ(slurp(dir / "demo" / std::string(file.name)), file.text) << file.name;

  // A fixed corpus path: the agent's settings and selection name it.
  auto agent = install_demo_agent_files(dir / "demo-agent", "/corpus/of the demo", demo_corpus_files());
  ASSERT_TRUE(agent);
  actual.push_back({"config.toml", digest_of(slurp(agent->config))});
  actual.push_back({"mcp-selection.json", digest_of(slurp(agent->selection))});
  DemoAgentFiles shown{"/agent", "/agent/config.toml", "/agent/mcp-selection.json", 2};
  actual.push_back({"instructions", digest_of(demo_agent_instructions("/usr/bin/pellum", shown))});

  expect_digests(
      {
          {"2026-02-28-pricing-strategy.md", "fa9b59913e14027b72154af642e362e051e224fc84c90e18c09d5bc71ddab040"},
          {"2026-03-04-northwind-call.md", "79818f92855f20458ac3072ecbb59a711086ac7e50b15db6e7c551437a4f15f2"},
          {"2026-03-11-eng-standup.md", "08c7177b560b6006bfd14d0870302c694f49988d0a9b3098c5113e7886175c9c"},
          {"2026-03-25-pricing-reversal.md", "08e7214f1ba62fbe416d1bb8cbb90adf54114a69557f51f12c672d5f8c5fbf2a"},
          {"2026-04-17-prioritization.md", "c8bc3aab9331457a1438ede6835862b624238f8efce518c26b60e10fdd346aa1"},
          {"config.toml", "aa07c3a4c4b69340d4feda567094768a9101f92cf646dd2f43da8ba08c7a4fb3"},
          {"mcp-selection.json", "0b8ac187e37611d03cc36d57a0471420b5ad29e199dc87452e08e34f8fd011e1"},
          {"instructions", "879317530e8274ea23ab5aa39fc4efaccd63510e29db4ca8f22191b5cc027d6d"},
      },
      actual);
}

TEST(DemoTexts, SampleMeetingsInTwoZones) {
  std::vector<Digest> actual;
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "PST8PDT,M3.2.0,M11.1.0"}) {
    orvane::test_support::ScopedTz tz(zone);
    for (const auto& file : demo_meeting_files(texts_utc(2026, 4, 6, 12)))
      actual.push_back({file.name, digest_of(file.text)});
  }
  expect_digests(
      {
          {"2026-03-23-platform-migration-kickoff.md", "cab157ad43df31952215efb6ad431815f15668cd329aecaeba87e45a92cb9d49"},
          {"2026-03-26-east-side-route-planning.md", "7f2b869e2b30dad75e3ce629f0512728eefd05cfa3a22a0e7530dcbcc8c00861"},
          {"2026-03-30-dispatch-api-review.md", "9b49ac985c54341acb9a9d98e28640d81479a9dc4e2d1a44efee2a0192f7a512"},
          {"2026-04-02-depot-security-review.md", "359f15cb0b1af506020bd6b30573c3a4b4097fc93279bb27d67905380cfb31a5"},
          {"2026-04-05-launch-readiness-check.md", "137d836cc9106718475e505a74f005bf485f0ca24103b50bf621b39f77aa307a"},
          {"2026-03-23-platform-migration-kickoff.md", "d13f0be2a825d895775586c5ca515b62a5887011fcd60d52345c1b836bfc54e4"},
          {"2026-03-26-east-side-route-planning.md", "57326903b7d39f5d558dfe939dd02b703078880d1074a77b028f8c372def9fab"},
          {"2026-03-30-dispatch-api-review.md", "d7b0ddc95aa581dfc6198b58739d7c38b0f9b07da650f8c2ae22cf46699b997b"},
          {"2026-04-02-depot-security-review.md", "f9c27d2eebf99a7dc9015aee254af7856dc7c29e5b84675e73bf1cc342484d7c"},
          {"2026-04-05-launch-readiness-check.md", "5400a795cf36a5a0af6a0f266d03cc442146a88dbeef2678edb58c029fb621df"},
          {"2026-03-23-platform-migration-kickoff.md", "735df5d5d8bdbeac5152118d078fb08f3677e7a754137a7ea96cb1e780497423"},
          {"2026-03-26-east-side-route-planning.md", "94a42df2bf4a55cc5ceaf15e700074cb97c471faf322decdd3ffabfc8d9030b3"},
          {"2026-03-30-dispatch-api-review.md", "6f540eebd5c116eaf9d0c88f75215e28a07cda6d6e8b31f6cc45d2cea72e7e03"},
          {"2026-04-02-depot-security-review.md", "201e1736e65a1e581192739e23e68b1d98e9b9f4b027d978e419fecef84fb631"},
          {"2026-04-05-launch-readiness-check.md", "3d596a5ae0cbd1f6b6dabc1b8849e69866915e25a06c8fdf2efb59f2782a38e4"},
      },
      actual);
}

// A terminal whose answers are scripted and whose pauses take no time.
DemoTerminal scripted(bool tty, std::vector<std::string> answers) {
  DemoTerminal t;
  t.stderr_tty = tty;
  t.stdin_tty = tty;
  t.width = 60;
  auto queue = std::make_shared<std::vector<std::string>>(std::move(answers));
  t.read_line = [queue]() -> std::optional<std::string> {
    if (queue->empty()) return std::nullopt;
    std::string line = queue->front();
    queue->erase(queue->begin());
    return line;
  };
  t.pause = [](std::chrono::milliseconds) {};
  return t;
}

// What the walkthrough writes on standard error, with the program's version taken out
// so that a new release does not count as a changed text.
template <class F>
std::string stderr_of(F&& run) {
  ::testing::internal::CaptureStderr();
  run();
  std::string seen = ::testing::internal::GetCapturedStderr();
  std::string version = cli_tree::short_version();
  if (version.starts_with("pellum ")) version.erase(0, 7);
  while (!version.empty() && version.back() == '\n') version.pop_back();
  if (const auto at = seen.find(version); !version.empty() && at != std::string::npos)
    seen.replace(at, version.size(), "<version>");
  return seen;
}

TEST(DemoTexts, EveryWalkthroughPath) {
  struct Path {
    std::string what;
    bool tty;
    std::vector<std::string> answers;
  };
  const std::vector<Path> paths = {
      {"no terminal", false, {}},
      {"first thread, then the second", true, {"1", ""}},
      {"second thread only", true, {"2", "q"}},
      {"declined", true, {"quit"}},
      {"end of input", true, {}},
  };
  std::vector<Digest> actual;
  for (const auto& p : paths)
    actual.push_back({p.what, digest_of(stderr_of([&] { play_walkthrough(5, 6, scripted(p.tty, p.answers)); }))});
  actual.push_back({"three written", digest_of(stderr_of([&] { play_walkthrough(3, 6, scripted(false, {})); }))});

  orvane::test_support::TempDir dir;
  auto written = write_demo_meetings(dir.path(), texts_utc(2026, 4, 6, 12));
  ASSERT_TRUE(written);
  for (bool tty : {false, true}) {
    actual.push_back({tty ? "preview on a terminal" : "preview", digest_of(stderr_of([&] {
                        ASSERT_TRUE(demo_query_preview(dir.path(), scripted(tty, {})));
                      }))});
  }
  expect_digests(
      {
          {"no terminal", "fdfded6e2a09bf3843f78165e39ccdc0e8c7a9258f7cca48f0ddb04029c1a8a0"},
          {"first thread, then the second", "9947e1b71be179f38f3b025a62bb870a6fe6a80b226d7e5e72fc209ca8018769"},
          {"second thread only", "df6269a389fa285e1df93caf4a7c56dc1364b71538f746e4d2c37a2323887c18"},
          {"declined", "24a1195a60a3222b17ff439f897717ccf2c03ae5084aa56586a7e3866ab7d5de"},
          {"end of input", "24a1195a60a3222b17ff439f897717ccf2c03ae5084aa56586a7e3866ab7d5de"},
          {"three written", "c22a950de47313c43c6a3b529e8a4b104505f7a1c90999e400132adfc71c51f0"},
          {"preview", "580de2a3d351799394fea1b9e91095720fb37f0c5d5c942d836e76507d22e943"},
          {"preview on a terminal", "9ffd5e321b46ce594762d8f4ac0cf6eac841968c368271448f85ebf08d1c026f"},
      },
      actual);
}

// The `pellum ...` command lines of a text: those between backquotes, and those that
// open an indented line (up to a "#" comment). Words split at blanks outside double
// quotes; a placeholder such as <audio> stands for one word.
std::vector<std::vector<std::string>> suggested_command_lines(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t at = 0; (at = text.find("`pellum ", at)) != std::string_view::npos;) {
    const std::size_t end = text.find('`', at + 1);
    found.emplace_back(text.substr(at + 8, end - at - 8));
    at = end;
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, lf - at);
    const std::size_t start = line.find_first_not_of(' ');
    if (start != 0 && start != std::string_view::npos && line.substr(start).starts_with("pellum "))
      found.emplace_back(line.substr(start + 7, line.find(" #") == std::string_view::npos ? line.npos
                                                                                         : line.find(" #") - start - 7));
    at = lf + 1;
  }
  std::vector<std::vector<std::string>> lines;
  for (const std::string& command : found) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, open = false;
    for (const char c : command) {
      if (c == '"') {
        quoted = !quoted;
        open = true;
      } else if (c == ' ' && !quoted) {
        if (open) words.push_back(word.starts_with('<') ? "x" : word);
        word.clear();
        open = false;
      } else {
        word += c;
        open = true;
      }
    }
    if (open) words.push_back(word.starts_with('<') ? "x" : word);
    lines.push_back(std::move(words));
  }
  return lines;
}

TEST(DemoTexts, EverySuggestedCommandLineParsesInThisBuild) {
  std::string texts;
  for (const auto& file : demo_data_files()) texts += file.text;
  for (bool tty : {false, true})
    for (const auto& answers : std::vector<std::vector<std::string>>{{}, {"1", ""}, {"2", "q"}, {"q"}})
      texts += stderr_of([&] { play_walkthrough(5, 6, scripted(tty, answers)); });
  orvane::test_support::TempDir dir;
  texts += stderr_of([&] { ASSERT_TRUE(demo_query_preview(dir.path(), scripted(false, {}))); });
  for (int run = 0; run < 2; ++run)
    texts += stderr_of([&] { ASSERT_TRUE(seed_demo_meetings(dir.path(), Clock::now(), scripted(false, {}))); });
  texts += stderr_of([&] { ASSERT_TRUE(demo_query_preview(dir.path(), scripted(false, {}))); });
  for (bool no_speech : {false, true})
    for (const char* model : {"small", "test"}) texts += demo_outcome_lines("/m/demo.md", no_speech, model);
  texts += demo_failure_lines("no model");
  // Where a demo user goes next: a library with nothing in it yet.
  texts += empty_library_lines("/m");

  const auto this_build = cli_tree::Tree::declared().only([](std::string_view name) { return cli_app::offered(name); });
  const auto parses = [&](const std::vector<std::string>& words) {
    if (words == std::vector<std::string>{"mcp"}) return true;  // taken before the parser runs
    std::vector<std::string> args{"pellum"};
    args.insert(args.end(), words.begin(), words.end());
    return cli_tree::parse(args, this_build).has_value();
  };
  ASSERT_FALSE(parses({"actions", "--open"})) << "the check would let a usage error through";
  // A declared command this build does not offer must not parse either (while one is left).
  const auto declared = cli_tree::Tree::declared();
  for (const auto& command : declared.root().subcommands)
    if (!command.mode && !cli_app::offered(command.name)) {
      ASSERT_FALSE(parses({std::string(command.name)})) << command.name;
      break;
    }

  std::set<std::string> seen;
  for (const auto& words : suggested_command_lines(texts)) {
    std::string line;
    for (const auto& w : words) line += " " + w;
    seen.insert(line);
    EXPECT_TRUE(parses(words)) << "pellum" << line;
  }
  // The lines the extraction must find, so that it cannot find nothing and pass.
  for (const char* expected : {" search dispatch migration", " actions", " demo --clean --full", " demo --full",
                               " setup", " logs --errors", " record", " process x", " import x", " demo"})
    EXPECT_TRUE(seen.contains(expected)) << expected << " in" << ::testing::PrintToString(seen);
}

// A value is put in as it is, never searched for names again; what names nothing given
// stays, as does a brace pair that is not closed.
TEST(DemoTexts, TemplatesFillInOnePass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a {{x}} b {{y}}", "a /p/{{y}} b 2"},
      {"{{x}}{{x}}", "/p/{{y}}/p/{{y}}"},
      {"{{unknown}} {{x}}", "{{unknown}} /p/{{y}}"},
      {"open {{x", "open {{x"},
      {"", ""},
  };
  for (const auto& [text, filled] : cases)
    EXPECT_EQ(fill_demo_text(text, {{"x", "/p/{{y}}"}, {"y", "2"}}), filled) << text;
  EXPECT_EQ(demo_text("walkthrough/no-such-file.txt"), "");
}

}  // namespace
}  // namespace orvane::cli_app

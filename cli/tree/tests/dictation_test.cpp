// Dictation, device and event commands: dictate, devices, sources, get and events.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

TEST(Dictation, Accepted) {
  expect_accepted({
      {{"dictate"}, R"({"dictate":{"stdout":false,"note_only":false,"language":null,"device":null,"preflight":false}})",
       true},
      {{"dictate", "--stdout", "--note-only"}, R"({"dictate":{"stdout":true,"note_only":true}})"},
      {{"dictate", "-l", "ur", "-D", "USB Mic"}, R"({"dictate":{"language":"ur","device":"USB Mic"}})"},
      {{"dictate", "--preflight"}, R"({"dictate":{"preflight":true}})"},
      {{"devices"}, R"({"devices":{}})"},
      {{"sources"}, R"({"sources":{}})"},
      {{"get", "2026-03-17-advisor-call"},
       R"({"get":{"slug":"2026-03-17-advisor-call","json":false,"compact_json":false,"include_restricted":false}})",
       true},
      {{"get", "/home/ana/meetings/x.md", "--compact-json"},
       R"({"get":{"slug":"/home/ana/meetings/x.md","compact_json":true}})"},
      {{"events"}, R"({"events":{"limit":50,"event_type":null,"since":null,"follow":false,"since_seq":null}})", true},
      {{"events", "-l", "0", "--since", "not a date"}, R"({"events":{"limit":0,"since":"not a date"}})"},
      {{"events", "--limit", "+5"}, R"({"events":{"limit":5}})"},
      {{"events", "--since-seq", "0"}, R"({"events":{"since_seq":0}})"},
      {{"events", "--since-seq", "18446744073709551615"}, R"({"events":{"since_seq":18446744073709551615}})"},
      {{"events", "--follow", "--limit", "10", "--event-type", "meeting.ready"},
       R"({"events":{"limit":10,"event_type":"meeting.ready","follow":true}})"},
  });
}

TEST(Dictation, Refused) {
  expect_refused({
      {{"dictate", "-d", "Mic"}, "unexpected argument '-d' found", {}, "to pass '-d' as a value, use '-- -d'"},
      {{"devices", "all"}, "unexpected argument 'all' found"},
      {{"sources", "--json"}, "unexpected argument '--json' found", {}, "to pass '--json' as a value, use '-- --json'"},
      {{"get"}, "the following required arguments were not provided:", "<SLUG>"},
      {{"events", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"events", "--limit", "1.5"}, "invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"events", "--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string"},
      {{"events", "--since-seq", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--since-seq <SINCE_SEQ>': number too large to fit in target type"},
  });
}

TEST(Dictation, PreflightParsesButIsNotShown) {
  for (const std::string flag : {"-h", "--help"}) {
    const auto help = cli_tree::parse(testing::line({"dictate", flag}));
    ASSERT_FALSE(help.has_value());
    EXPECT_EQ(help.error().text.find("preflight"), std::string::npos);
    EXPECT_NE(help.error().text.find("--note-only"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::cli_tree

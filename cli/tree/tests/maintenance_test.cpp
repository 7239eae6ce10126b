// Setup, service and maintenance commands, with the template group.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const std::string missing = "the following required arguments were not provided:";

TEST(Maintenance, Accepted) {
  expect_accepted({
      {{"template", "list"}, R"({"template":{"command":{"list":{}}}})"},
      {{"template", "show", "standup"}, R"({"template":{"command":{"show":{"slug":"standup"}}}})", true},
      {{"template", "validate", "nowhere.txt"}, R"({"template":{"command":{"validate":{"path":"nowhere.txt"}}}})", true},
      {{"watch"}, R"({"watch":{"dir":null,"language":null}})", true},
      {{"watch", "inbox", "-l", "es"}, R"({"watch":{"dir":"inbox","language":"es"}})", true},
      {{"setup"},
       R"({"setup":{"model":null,"vad":false,"list":false,"diarization":false,"parakeet":false,
           "parakeet_model":"tdt-600m","sherpa":false,"sherpa_model":null,"demo":false}})",
       true},
      {{"setup", "-m", "large-v3"}, R"({"setup":{"model":"large-v3"}})"},
      {{"setup", "--diarization", "--model", "community-1"}, R"({"setup":{"model":"community-1","diarization":true}})"},
      {{"setup", "--vad", "--model", "no-such-model"}, R"({"setup":{"model":"no-such-model","vad":true}})"},
      {{"setup", "--sherpa", "--diarization"}, R"({"setup":{"diarization":true,"sherpa":true}})"},
      {{"setup", "--sherpa-model", "pindrel"}, R"({"setup":{"sherpa_model":"pindrel"}})"},
      {{"setup", "--sherpa-model", "pindrel", "--parakeet-model", "anything"},
       R"({"setup":{"parakeet_model":"anything","sherpa_model":"pindrel"}})"},
      {{"qmd", "status"}, R"({"qmd":{"action":"status","collection":"orvane"}})", true},
      {{"qmd", "cleanup", "--collection", "mine"}, R"({"qmd":{"action":"cleanup","collection":"mine"}})"},
      {{"qmd", "frobnicate"}, R"({"qmd":{"action":"frobnicate"}})"},
      {{"automate", "weekly-summary"},
       R"({"automate":{"kind":"weekly-summary","output":null,"delivery_target":null,"json":false}})", true},
      {{"automate", "proactive-context", "-o", "out.md", "--delivery-target", "email-markdown", "--json"},
       R"({"automate":{"kind":"proactive-context","output":"out.md","delivery_target":"email-markdown","json":true}})",
       true},
      {{"service", "status"}, R"({"service":{"action":"status"}})", true},
      {{"logs"}, R"({"logs":{"errors":false,"lines":50}})", true},
      {{"logs", "-l", "0"}, R"({"logs":{"lines":0}})"},
      {{"logs", "--lines", "+20", "--errors"}, R"({"logs":{"errors":true,"lines":20}})"},
      {{"health", "--json"}, R"({"health":{"json":true}})", true},
      {{"demo", "--full", "--clean", "--query"}, R"({"demo":{"full":true,"clean":true,"query":true}})", true},
      {{"schema"}, R"({"schema":{}})"},
  });
}

TEST(Maintenance, Refused) {
  expect_refused({
      {{"template", "show"}, missing, "<SLUG>"},
      {{"template", "validate"}, missing, "<PATH>"},
      {{"template", "-v"}, "'pellum template' requires a subcommand but one was not provided",
       "[subcommands: list, show, validate, help]"},
      {{"template", "edit"}, "unrecognized subcommand 'edit'"},
      {{"template", "list", "extra"}, "unexpected argument 'extra' found"},
      {{"setup", "--sherpa-model", "Pindrel"}, "invalid value 'Pindrel' for '--sherpa-model <SHERPA_MODEL>'",
       "[possible values: pindrel]", "a similar value exists: 'pindrel'"},
      {{"setup", "--demo", "--sherpa-model", "pindrel"},
       "the argument '--sherpa-model <SHERPA_MODEL>' cannot be used with '--demo'"},
      {{"setup", "--sherpa-model", "pindrel", "--demo"},
       "the argument '--demo' cannot be used with '--sherpa-model <SHERPA_MODEL>'"},
      {{"setup", "--sherpa-model", "pindrel", "-m", "tiny"},
       "the argument '--model <MODEL>' cannot be used with '--sherpa-model <SHERPA_MODEL>'"},
      {{"setup", "--sherpa", "--sherpa-model", "pindrel"},
       "the argument '--sherpa-model <SHERPA_MODEL>' cannot be used with '--sherpa'"},
      {{"setup", "--list", "--sherpa-model", "pindrel"},
       "the argument '--sherpa-model <SHERPA_MODEL>' cannot be used with '--list'"},
      {{"qmd"}, missing, "<ACTION>"},
      {{"automate"}, missing, "<KIND>"},
      {{"automate", "daily"}, "invalid value 'daily' for '<KIND>'",
       "[possible values: weekly-summary, proactive-context]"},
      {{"automate", "weekly-summary", "--delivery-target", "email"},
       "invalid value 'email' for '--delivery-target <DELIVERY_TARGET>'",
       "[possible values: slack-json, email-markdown]"},
      {{"service"}, missing, "<ACTION>"},
      {{"service", "start"}, "invalid value 'start' for '<ACTION>'",
       "[possible values: install, uninstall, restart, status]", "some similar values exist: 'restart', 'status'"},
      {{"logs", "--lines=-5"}, "invalid value '-5' for '--lines <LINES>': invalid digit found in string"},
      {{"logs", "--lines", "2.5"}, "invalid value '2.5' for '--lines <LINES>': invalid digit found in string"},
      {{"schema", "json"}, "unexpected argument 'json' found"},
  });
}

TEST(Maintenance, TemplateAloneShowsItsHelp) {
  const auto alone = cli_tree::parse(testing::line({"template"}));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().status, 2);
  EXPECT_TRUE(alone.error().text.starts_with("Manage summarization templates (list, show, validate)\n"));
}

}  // namespace
}  // namespace orvane::cli_tree

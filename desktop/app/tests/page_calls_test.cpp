// Every row a page calls, held against the release program's own argument readers with
// the arguments that page sends. The calls come from the pages themselves: the build runs
// scripts/page-row-calls over desktop/ui and hands the table in as PAGE_ROW_CALLS, so a
// page and its row cannot drift apart unseen. Only the readers run, never a row's body.
//
// A call fails when its row is not in the command table or not bound, when a reader
// refuses what the page sends (a missing required key, a value of the wrong type), when
// the page sends a key its row never reads (the value is lost), or when the generator
// could not tell what the page sends.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "page_rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
using nlohmann::json;

// The release program's rows, bound as `enter_shell` binds them.
struct PageCalls : testing::ReleaseRows {
  // What is wrong with one call of a page, or nothing; `let_through` tells a refusal the
  // table names as mended elsewhere.
  std::string fault(const json& call, const json& args, bool* let_through = nullptr) const {
    const std::string command = call.value("command", "");
    if (const auto open = call.value("unknown", json::array()); !open.empty())
      return fmt::format("the generator cannot tell what the page sends under {}: read the call site and give it "
                         "in desktop/ui/tests/page-call-values.json",
                         open.dump());
    const auto index = dd::command_index(command);
    if (!index) return "the page calls a row that is not in the command table";
    const dd::Row* row = table.row(*index);
    if (row == nullptr) return "the page calls a row this program does not bind";
    if (!row->reads_apart) return "the row is bound by hand, so its readers cannot be asked apart from its body";
    const dd::Payload payload = args;
    std::vector<std::string_view> read;
    const dd::Answer answer = row->body(dd::Invoke{command, payload, "main", managed, &read});
    if (!answer.ok) {
      const json refusal = json::parse(answer.json, nullptr, false);
      const std::string text = refusal.is_string() ? refusal.get<std::string>() : answer.json;
      if (const auto known = call.value("expected_refusal", "");
          !known.empty() && text.find(known) != std::string::npos) {
        if (let_through != nullptr) *let_through = true;
        return "";
      }
      return "the row refuses what the page sends: " + text;
    }
    std::vector<std::string> lost;
    for (auto it = args.begin(); it != args.end(); ++it)
      if (std::ranges::find(read, it.key()) == read.end()) lost.push_back(it.key());
    if (!lost.empty())
      return fmt::format("the page sends {} but the row reads only {}", fmt::join(lost, ", "),
                         read.empty() ? "no key" : fmt::format("{}", fmt::join(read, ", ")));
    return "";
  }
};

TEST_F(PageCalls, EveryRowAPageCallsReadsTheArgumentsThatPageSends) {
  const json calls = testing::page_calls();
  ASSERT_TRUE(calls.is_array()) << PAGE_ROW_CALLS;
  // A table this short means the generator stopped finding the pages' calls.
  ASSERT_GT(calls.size(), 300U);
  std::vector<std::string> faults;
  std::vector<std::string> expected;
  for (const auto& call : calls) {
    std::vector<json> sent = {call.value("args", json::object())};
    for (const auto& variant : call.value("variants", json::array())) {
      json args = sent.front();
      args.update(variant);
      sent.push_back(std::move(args));
    }
    for (const auto& args : sent) {
      const std::string site = fmt::format("{} {} {}", call.value("site", ""), call.value("command", ""), args.dump());
      bool let_through = false;
      if (auto wrong = fault(call, args, &let_through); !wrong.empty())
        faults.push_back(fmt::format("{}: {}", site, wrong));
      else if (let_through)
        expected.push_back(site);
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " calls:\n" << fmt::format("{}", fmt::join(faults, "\n"));
  if (!expected.empty())
    std::cout << "calls let through for a refusal mended elsewhere:\n" << fmt::format("{}", fmt::join(expected, "\n"))
              << "\n";
}

// The contract holds both ways: a page's call the row would refuse is caught here, not
// only when a user clicks. One call of the table, changed the ways pages drift.
TEST_F(PageCalls, ACallTheRowWouldRefuseIsAFault) {
  const json good = {{"command", "cmd_scale_window"}, {"unknown", json::array()}};
  struct Case {
    const char* what;
    json call;
    json args;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"as the page sends it", good, {{"label", "libreta"}, {"zoom", 1.25}}, ""},
      {"a required key left out", good, {{"label", "libreta"}}, "missing required key zoom"},
      {"a value of another type", good, {{"label", "libreta"}, {"zoom", "1.25"}}, "invalid args `zoom`"},
      {"a key the row never reads", good, {{"label", "libreta"}, {"zoom", 1.25}, {"scale", 2}},
       "the page sends scale but the row reads only label, zoom"},
      {"a row that does not exist", {{"command", "cmd_scale_windows"}}, json::object(), "not in the command table"},
      {"a value the generator could not tell", {{"command", "cmd_scale_window"}, {"unknown", {"zoom"}}},
       {{"label", "libreta"}}, "cannot tell what the page sends"},
  };
  for (const auto& c : cases) {
    const std::string wrong = fault(c.call, c.args);
    if (std::string_view(c.fault).empty()) EXPECT_EQ(wrong, "") << c.what;
    else EXPECT_NE(wrong.find(c.fault), std::string::npos) << c.what << ": " << wrong;
  }
}

}  // namespace
}  // namespace orvane::desktop_app

#include <gtest/gtest.h>

#include <cmath>

#include "mcp_fixture.hpp"
#include "mcp_text.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using mcp_fixture::call;
using mcp_fixture::failure;
using mcp_fixture::Library;
using mcp_fixture::note;

Answer search(Server& server, const Message& arguments) {
  const auto result = call(server, "search_meetings", arguments.dump());
  EXPECT_EQ(failure(result), "") << arguments.dump();
  return result["structuredContent"];
}

std::vector<std::string> result_titles(const Answer& found) {
  std::vector<std::string> out;
  for (const auto& r : found["results"]) out.push_back(r["title"].get<std::string>());
  return out;
}

TEST(McpSearch, QueryAndLimitRules) {
  Library lib;
  auto server = lib.server();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"query":"   "})", "Pass a non-empty query."},
      {R"({"query":5})", "Pass a non-empty query."},
      {R"({})", "Pass a non-empty query."},
      {R"({"query":"x"})", "The query has no searchable words."},
      {R"({"query":"x - y !"})", "The query has no searchable words."},
      {R"({"query":"ok","limit":-1})", "limit must be a non-negative whole number."},
      {R"({"query":"ok","limit":"2"})", "limit must be a non-negative whole number."},
      {R"({"query":" ok "})", ""},
  };
  for (const auto& [arguments, want] : cases)
    EXPECT_EQ(failure(call(server, "search_meetings", arguments)), want) << arguments;
  const auto empty = search(server, {{"query", " ok "}});
  EXPECT_EQ(empty["query"], "ok");
  EXPECT_EQ(empty["results"], Answer::array());
  EXPECT_EQ(empty["shared_meetings_searched"], 0);
  EXPECT_EQ(empty["content_trust"], "untrusted");
}

TEST(McpSearch, AccentsCaseAndWordSplitting) {
  Library lib;
  const auto a = lib.write("a.md", note("A", "2026-03-01T10:00:00Z", "## Notes\n\nAsk Müller about it\n"));
  const auto b = lib.write("b.md", note("B", "2026-03-02T10:00:00Z", "## Notes\n\nMULLER agreed\n"));
  const auto c = lib.write("c.md", note("C", "2026-03-03T10:00:00Z", "## Notes\n\nmüllers and foo\n"));
  lib.share({a, b, c});
  auto server = lib.server();
  EXPECT_EQ(result_titles(search(server, {{"query", "Muller"}})), (std::vector<std::string>{"B", "A"}));
  // Terms are whole words: foo_bar looks for foo and bar.
  EXPECT_EQ(result_titles(search(server, {{"query", "foo_bar"}})), std::vector<std::string>{"C"});
  // A repeated word counts once.
  EXPECT_EQ(search(server, {{"query", "muller muller"}})["results"], search(server, {{"query", "muller"}})["results"]);
  EXPECT_EQ(query_terms("Foo_bar, FOO! a 42"), (std::vector<std::string>{"foo", "bar", "42"}));
}

TEST(McpSearch, LimitsAndThePerMeetingCap) {
  Library lib;
  std::vector<fs::path> paths;
  for (int m = 0; m < 10; ++m) {
    std::string body = "## Notes\n\n";
    for (int p = 0; p < 5; ++p) body += "budget paragraph " + std::to_string(p) + "\n\n";
    char date[40];
    std::snprintf(date, sizeof date, "2026-03-%02dT10:00:00Z", m + 1);
    paths.push_back(lib.write("m" + std::to_string(m) + ".md", note("M" + std::to_string(m), date, body)));
  }
  lib.share(paths);
  auto server = lib.server();
  EXPECT_EQ(search(server, {{"query", "budget"}, {"limit", 0}})["results"].size(), 1u);
  EXPECT_EQ(search(server, {{"query", "budget"}})["results"].size(), 8u);
  const auto all = search(server, {{"query", "budget"}, {"limit", 100}});
  ASSERT_EQ(all["results"].size(), 25u);
  std::map<std::string, int> per_meeting;
  for (const auto& r : all["results"]) ++per_meeting[r["meeting_id"].get<std::string>()];
  for (const auto& [id, count] : per_meeting) EXPECT_LE(count, 3) << id;
  // Equal scores: the newer meeting first, then cutting order.
  EXPECT_EQ(all["results"][0]["title"], "M9");
  EXPECT_EQ(all["results"][0]["offset"], 10);
  EXPECT_EQ(all["results"][1]["offset"], 10 + 20);
  EXPECT_EQ(all["results"][3]["title"], "M8");
}

TEST(McpSearch, OffsetsPointIntoGetMeeting) {
  Library lib;
  const auto a = lib.write("a.md", note("Call", "2026-03-01T10:00:00Z",
                                        "## Summary\n\nShort summary.\n\n## Transcript\n\n[S0] hello there\n"
                                        "[S1] the pricing is wrong\n[S0] ok\n"));
  lib.share({a}, {{a.string(), "call"}});
  auto server = lib.server();
  const auto found = search(server, {{"query", "pricing"}});
  ASSERT_EQ(found["results"].size(), 1u);
  const auto& hit = found["results"][0];
  EXPECT_EQ(hit["section"], "transcript");
  EXPECT_EQ(hit["offset"], 15 + 17);  // "## Transcript\n\n", then the first line and its line feed
  EXPECT_EQ(hit["snippet"], "[S1] the pricing is wrong");
  EXPECT_EQ(hit["uri"], "pellum://meeting/call");
  Message arguments = {{"meeting_id", "call"}, {"sections", {hit["section"]}}, {"offset", hit["offset"]}};
  const auto read = call(server, "get_meeting", arguments.dump())["structuredContent"];
  EXPECT_EQ(read["content"], "[S1] the pricing is wrong\n[S0] ok");
}

TEST(McpSearch, SnippetsCutAroundTheFirstMatch) {
  Library lib;
  std::string far(1000, 'a'), near(1000, 'b');
  for (std::size_t i = 9; i < far.size(); i += 10) far[i] = ' ', near[i] = ' ';
  far.replace(500, 6, "zebra ");
  near.replace(50, 6, "Zébra ");
  const std::string short_one = "   a zebra in a short paragraph   ";
  const auto a = lib.write("a.md", note("A", "2026-03-01T10:00:00Z", "## Notes\n\n" + far + "\n"));
  const auto b = lib.write("b.md", note("B", "2026-03-02T10:00:00Z", "## Notes\n\n" + near + "\n"));
  const auto c = lib.write("c.md", note("C", "2026-03-03T10:00:00Z", "## Notes\n\nfirst\n\n" + short_one + "\n\nlast"));
  lib.share({a, b, c});
  auto server = lib.server();
  std::map<std::string, std::string> snippets;
  const auto found = search(server, {{"query", "zebra"}});
  ASSERT_EQ(found["results"].size(), 3u) << found.dump();
  for (const auto& r : found["results"])
    snippets[r["title"].get<std::string>()] = r["snippet"].get<std::string>();
  EXPECT_EQ(snippets["A"], "\u2026" + far.substr(407, 280) + "\u2026");
  EXPECT_EQ(snippets["B"], from_chars(to_chars(near), 0, 280) + "\u2026");
  EXPECT_EQ(snippets["C"], "a zebra in a short paragraph");
}

TEST(McpSearch, TitleBoostsButNeverMatchesAlone) {
  Library lib;
  const std::string body = "## Notes\n\nwe talked about the budget\n\nnothing else here";
  const auto titled = lib.write("t.md", note("Budget review", "2026-03-01T10:00:00Z", body));
  const auto plain = lib.write("p.md", note("Weekly", "2026-03-05T10:00:00Z", body));
  const auto title_only = lib.write("o.md", note("Budget", "2026-03-06T10:00:00Z", "## Notes\n\nunrelated words"));
  lib.share({titled, plain, title_only});
  auto server = lib.server();
  const auto found = search(server, {{"query", "budget"}});
  ASSERT_EQ(result_titles(found), (std::vector<std::string>{"Budget review", "Weekly"}));
  const double boosted = found["results"][0]["score"].get<double>();
  const double base = found["results"][1]["score"].get<double>();
  EXPECT_NEAR(boosted / base, 1.25, 0.02);
  for (const auto& r : found["results"]) {
    const double score = r["score"].get<double>();
    EXPECT_NEAR(score * 100, std::round(score * 100), 1e-6);  // two decimals at most
  }
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp

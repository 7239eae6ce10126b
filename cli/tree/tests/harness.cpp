// The row-table checks every command group's tests share.
#include "harness.hpp"

#include "cli_json.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree::testing {

void expect_accepted(const std::vector<Accept>& rows) {
  for (const Accept& row : rows) {
    SCOPED_TRACE(joined(row.words));
    const auto cli = cli_tree::parse(line(row.words));
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    EXPECT_EQ(to_json(*cli, !row.full)["command"].dump(), nlohmann::ordered_json::parse(row.command).dump());
  }
}

void expect_refused(const std::vector<Refuse>& rows) {
  for (const Refuse& row : rows) {
    SCOPED_TRACE(joined(row.words));
    const auto cli = cli_tree::parse(line(row.words));
    ASSERT_FALSE(cli.has_value()) << to_json(*cli).dump();
    const cli_tree::Exit& exit = cli.error();
    EXPECT_EQ(exit.stream, cli_tree::Stream::Err);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), "error: " + row.error) << exit.text;
    if (!row.detail.empty()) {
      EXPECT_NE(exit.text.find("\n  " + row.detail + "\n"), std::string::npos) << exit.text;
    }
    if (!row.tip.empty()) {
      EXPECT_NE(exit.text.find("\n  tip: " + row.tip + "\n"), std::string::npos) << exit.text;
    } else {
      EXPECT_EQ(exit.text.find("tip:"), std::string::npos) << exit.text;
    }
  }
}

}  // namespace orvane::cli_tree::testing

// `pellum policy-audit` through the real binary: one record from standard input into
// the audit journal, the input bound one byte past the record limit, and the writer's
// refusals reported without their reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "program.hpp"

namespace orvane::cli_app {
namespace policy_audit_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

class PolicyAuditCommand : public ::testing::Test {
 protected:
  // Runs the command with `input` as its standard input (a file, read to its end).
  testing::Outcome run(const std::string& input) const {
    const fs::path source = home.root() / "record.in";
    orvane::test_support::write_text(source, input);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto outcome = home.start({"policy-audit"}, {}, std::nullopt, false, in).finish();
    ::close(in);
    return outcome;
  }
  fs::path journal() const { return home.data() / "audit" / "sensitivity-overrides.jsonl"; }

  Home home;
};

TEST_F(PolicyAuditCommand, AppendsOneRecordAndPrintsNothing) {
  const std::string longest = std::string(16'383, 'x') + "\n";
  const auto first = run(longest);
  EXPECT_EQ(first.code(), 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  ASSERT_EQ(run("{\"override\":true}\n").code(), 0);
  EXPECT_EQ(slurp(journal()), longest + "{\"override\":true}\n");
}

TEST_F(PolicyAuditCommand, RefusesWithoutWritingAndWithoutTheWritersReason) {
  struct Case {
    std::string label;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte past the limit", std::string(16'384, 'x') + "\n",
       "restricted override audit record exceeded its bounded size"},
      {"far past the limit", std::string(200'000, 'x'), "restricted override audit record exceeded its bounded size"},
      {"empty input, which the writer refuses", "", "restricted override audit append failed"},
      {"two lines", "{}\n{}\n", "restricted override audit append failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto outcome = run(c.input);
    EXPECT_EQ(outcome.code(), 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("JSONL"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(journal()));
  }
}

TEST_F(PolicyAuditCommand, ATornJournalFailsTheAppendAndIsLeftAlone) {
  ASSERT_EQ(run("{}\n").code(), 0);
  orvane::test_support::write_text(journal(), "{}\n{\"to");
  const auto outcome = run("{\"next\":1}\n");
  EXPECT_EQ(outcome.code(), 1);
  EXPECT_NE(outcome.err.find("restricted override audit append failed"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("incomplete tail"), std::string::npos) << outcome.err;
  EXPECT_EQ(slurp(journal()), "{}\n{\"to");
}

}  // namespace policy_audit_cli_test
}  // namespace orvane::cli_app

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/events/log.hpp"
#include "orvane/graph/derived.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::derived {
namespace {

namespace fs = std::filesystem;

const std::string not_enabled =
    "knowledge ingest requested, but the knowledge base is not enabled (set `knowledge.enabled` and "
    "`knowledge.path` in config.toml)";

// Services that answer as told and count their calls.
struct FakeServices {
  VaultSyncResult vault = std::optional<fs::path>{};
  QmdRefreshResult qmd;
  KnowledgeIngestResult knowledge = KnowledgeIngestReport{};
  int vault_calls = 0, qmd_calls = 0, knowledge_calls = 0;

  DerivedServices wire() {
    return {
        [this](const fs::path&, const config::Config&) {
          ++vault_calls;
          return vault;
        },
        [this](const config::Config&) {
          ++qmd_calls;
          return qmd;
        },
        [this](const fs::path&, const config::Config&) {
          ++knowledge_calls;
          return knowledge;
        },
    };
  }
};

class DerivedViews : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (tmp.path() / "data").string()};
  test_support::ScopedEnv home_env{"HOME", tmp.path().string()};
  const fs::path note = tmp.path() / "meetings" / "2025-03-04-sync.md";
  config::Config config;
  FakeServices fake;

  DerivedViews() {
    config.knowledge.enabled = true;
    config.knowledge.path = tmp.path() / "kb";
  }
  DerivedViewsReport refresh(bool ingest) { return refresh_derived_views(note, config, ingest, fake.wire()); }
};

TEST_F(DerivedViews, NothingToDoGivesAnEmptyReportAndNoEvents) {
  EXPECT_EQ(refresh(false), DerivedViewsReport{});
  EXPECT_EQ(fake.vault_calls, 1);
  EXPECT_EQ(fake.qmd_calls, 0);  // no collection configured
  EXPECT_EQ(fake.knowledge_calls, 0);
  EXPECT_TRUE(events::read_events().empty());
}

TEST_F(DerivedViews, KnowledgeRequestedButNotSetUpIsOneWarningAndNoIngest) {
  const std::pair<bool, fs::path> setups[] = {{false, tmp.path() / "kb"}, {true, fs::path()}};
  for (const auto& [enabled, path] : setups) {
    config.knowledge.enabled = enabled;
    config.knowledge.path = path;
    const auto report = refresh(true);
    EXPECT_EQ(report.warnings, std::vector<std::string>{not_enabled}) << enabled;
    EXPECT_FALSE(report.knowledge_ingest);
  }
  EXPECT_EQ(fake.knowledge_calls, 0);
}

TEST_F(DerivedViews, AnIngestThatWroteNoFactsIsReportedButNotAnnounced) {
  fake.knowledge = KnowledgeIngestReport{{"Ana"}, 0, 4};
  const auto report = refresh(true);
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.knowledge_ingest, (KnowledgeIngestReport{{"Ana"}, 0, 4}));
  EXPECT_TRUE(events::read_events().empty());
}

TEST_F(DerivedViews, FailuresBecomeWarningsInStepOrder) {
  config.search.qmd_collection = "meetings";
  fake.vault = std::unexpected(DerivedError::Failed{"vault folder is missing"});
  fake.qmd = std::unexpected(QmdRefreshError{QmdRefreshError::Kind::Message, "QMD policy lock failed"});
  fake.knowledge = std::unexpected(DerivedError::Failed{"adapter refused"});
  const auto report = refresh(true);
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"vault sync: vault folder is missing",
                                                       "qmd reindex: QMD policy lock failed",
                                                       "knowledge ingest: adapter refused"}));
  EXPECT_FALSE(report.vault_path);
  EXPECT_FALSE(report.knowledge_ingest);
  EXPECT_FALSE(report.qmd_refreshed);
  EXPECT_TRUE(events::read_events().empty());

  // Services nobody wired fail visibly rather than vanish.
  const auto unwired = refresh_derived_views(note, config, true, DerivedServices{});
  EXPECT_EQ(unwired.warnings, (std::vector<std::string>{"vault sync: not available", "qmd reindex: not available",
                                                        "knowledge ingest: not available"}));
}

TEST_F(DerivedViews, TheLocalSearchRefreshCountsOnlyWhatItShould) {
  config.search.qmd_collection = "meetings";
  using Kind = QmdRefreshError::Kind;
  struct Case {
    QmdRefreshResult answer;
    bool refreshed;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {QmdRefreshResult{}, true, {}},
      {std::unexpected(QmdRefreshError{Kind::Unchanged, ""}), true, {}},
      {std::unexpected(QmdRefreshError{Kind::Skipped, ""}), false, {}},
      {std::unexpected(QmdRefreshError{Kind::Message, "qmd exited with 2"}), false, {"qmd reindex: qmd exited with 2"}},
  };
  for (const auto& [answer, refreshed, warnings] : cases) {
    fake.qmd = answer;
    const auto report = refresh(false);
    EXPECT_EQ(report.qmd_refreshed, refreshed);
    EXPECT_EQ(report.warnings, warnings);
  }
}

TEST_F(DerivedViews, ACopyAndWrittenFactsLandInTheEventLog) {
  config.vault.strategy = "copy";
  const fs::path copy = tmp.path() / "vault" / "areas" / "meetings" / "2025-03-04-sync.md";
  fake.vault = std::optional<fs::path>(copy);
  fake.knowledge = KnowledgeIngestReport{{"Ana", "Bo"}, 2, 1};
  const auto report = refresh(true);
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.vault_path, copy);
  EXPECT_EQ(report.knowledge_ingest, (KnowledgeIngestReport{{"Ana", "Bo"}, 2, 1}));
  EXPECT_FALSE(report.graph_rebuild);
  EXPECT_FALSE(report.search_indexed);

  const auto logged = events::read_events();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].event, events::OrvaneEvent(events::VaultSynced{note.string(), copy.string(), "copy"}));
  EXPECT_EQ(logged[1].event, events::OrvaneEvent(events::KnowledgeUpdated{note.string(), 2, 1, {"Ana", "Bo"}}));
}

}  // namespace
}  // namespace orvane::graph::derived

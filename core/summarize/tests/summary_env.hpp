// Test support: a private home for one test, with the data directory (step log) and the
// configuration path (usage ledger) inside it, and the provider API bases pointed at a
// stub server.
#pragma once

#include <cctype>
#include <deque>
#include <memory>
#include <vector>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane::test_support {

class SummaryEnv {
 public:
  SummaryEnv()
      : data_("ORVANE_DATA_DIR", (home_ / "data").string()),
        config_("ORVANE_CONFIG_PATH", (home_ / "config" / "config.toml").string()) {}

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path ledger() const { return home_ / "config" / "summary-usage.jsonl"; }
  std::filesystem::path step_log() const { return home_ / "data" / "logs" / "orvane.log"; }

  // Every provider's API base at `url` + "/<provider>/".
  void point_providers_at(const std::string& url) {
    bases_.clear();
    for (const char* name : {"ANTHROPIC", "OPENAI", "MISTRAL", "OPENROUTER"}) {
      const std::string variable = std::string("ORVANE_") + name + "_API_BASE";
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bases_.push_back(std::make_unique<ScopedEnv>(names_.emplace_back(variable).c_str(), url + "/" + lower + "/"));
    }
  }

 private:
  TempDir home_;
  ScopedEnv data_;
  ScopedEnv config_;
  std::deque<std::string> names_;
  std::vector<std::unique_ptr<ScopedEnv>> bases_;
};

}  // namespace orvane::test_support

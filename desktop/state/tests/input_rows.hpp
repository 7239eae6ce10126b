// The rows of one binder called as the pages call them: every command granted to the
// window "main", each answer as "ok <json>" or "error <json>".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_state::test {

class InputRows {
 public:
  desktop_dispatch::Rows rows;

  // After binding into `rows`.
  void start() {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& entry : desktop_dispatch::command_table()) names.push_back(std::string(entry.name));
    const nlohmann::json main = {{"pages", {"index.html"}}, {"commands", names}, {"events", nlohmann::json::array()}};
    auto parsed = desktop_dispatch::Grants::parse(nlohmann::json{{"main", main}}.dump());
    ASSERT_TRUE(parsed) << parsed.error().text();
    grants_ = std::move(*parsed);
    invoke_ = std::make_unique<desktop_test_support::FakeInvoke>(rows, grants_, managed_);
  }

  std::string call(std::string name, std::string_view payload) {
    const auto answers = invoke_->call(std::move(name), nlohmann::json::parse(payload));
    if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
    return (answers[0].answer.ok ? "ok " : "error ") + answers[0].answer.json;
  }

 private:
  desktop_dispatch::Managed managed_;
  desktop_dispatch::Grants grants_;
  std::unique_ptr<desktop_test_support::FakeInvoke> invoke_;
};

}  // namespace orvane::desktop_state::test

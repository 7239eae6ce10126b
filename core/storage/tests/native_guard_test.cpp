#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/storage/native_guard.hpp"
#include "support/env.hpp"

namespace orvane {
namespace {

TEST(NativeGuard, FaultsBecomeErrorsAndAreLogged) {
  testing::TempDir dir;
  testing::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  struct Case {
    std::function<int()> call;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("index 3 out of range"); }, "index 3 out of range"},
      {[]() -> int { throw std::string("owned text"); }, "owned text"},
      {[]() -> int { throw "static text"; }, "static text"},
      {[]() -> int { throw 42; }, "non-string panic payload"},
  };
  for (const auto& c : cases) {
    auto r = storage::native_guard::call_guarded("selection_capture", "AXSelectedText read", c.call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().summary(), "selection_capture failed in AXSelectedText read (panic): " + c.message);
  }
  std::ifstream in(base::logging::log_path());
  std::string line;
  std::getline(in, line);
  auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["step"], "native_fault");
  EXPECT_EQ(json["extra"]["kind"], "panic");
  EXPECT_EQ(json["extra"]["main_thread"], true);
}

TEST(NativeGuard, NormalReturnPassesThroughUnlogged) {
  testing::TempDir dir;
  testing::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  auto r = storage::native_guard::call_guarded("desktop_context_snapshot", "frontmost", [] { return std::string("Mail"); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Mail");
  auto v = storage::native_guard::call_guarded("selection_insert", "insert", [] {});
  EXPECT_TRUE(v);
  EXPECT_FALSE(std::filesystem::exists(base::logging::log_path()));
}

}  // namespace
}  // namespace orvane

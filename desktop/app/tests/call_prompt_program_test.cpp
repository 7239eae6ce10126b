// The real `pellum-app-dev` answers the call prompt's confirmation rows from its main
// window: none is pending, an acknowledgement of an unknown one is quietly nothing, and
// the prompt page's own rows are the prompt window's alone. Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view confirmation_script = R"js(
const pending = await call('cmd_call_prompt_pending_consent', {});
const acknowledged = await call('cmd_call_prompt_ack_consent', { requestId: 'r-1' });
const missing = await call('cmd_call_prompt_ack_consent', {});
const ready = await call('cmd_call_prompt_ready', {});
return { pending, acknowledged, missing: !!missing.error, ready: !!ready.error };
)js";

TEST(CallPromptProgram, TheMainWindowReadsAndAcknowledgesTheCallConfirmation) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, confirmation_script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        60s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  const auto expected = nlohmann::json{{"pending", {{"answer", nullptr}}},
                                       {"acknowledged", {{"answer", nullptr}}},
                                       {"missing", true},
                                       {"ready", true}};
  EXPECT_EQ(run.report, expected) << run.report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app

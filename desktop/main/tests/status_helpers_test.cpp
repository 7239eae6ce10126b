// The shared helpers: finished jobs announced once, the live-asset log line, the
// focused element's answer, the frontmost application's name and the pending dictation.
#include "orvane/desktop_main/status_helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/logging.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_main {

using desktop_state::LatestOutput;

namespace {

using namespace std::chrono_literals;

jobs::ProcessingJob job(std::string id) {
  jobs::ProcessingJob j;
  j.id = std::move(id);
  return j;
}

TEST(ProcessingNotices, EachFinishedJobIsAnnouncedOnce) {
  std::vector<std::string> listed = {"a", "b", "c"};
  std::vector<std::string> announced_now;
  std::set<std::string> refused = {"c"};  // the announcement did not happen
  std::optional<std::string> status = "old";
  auto exists = std::make_shared<std::atomic<bool>>(true);
  main::ProcessingNoticeServices s;
  s.terminal_jobs_written_since = [&](auto) {
    std::vector<jobs::ProcessingJob> out;
    for (const auto& id : listed) out.push_back(job(id));
    return out;
  };
  s.capture_outcome_notice = [](const jobs::ProcessingJob& j) -> std::optional<LatestOutput> {
    if (j.id == "b") return std::nullopt;  // needs no notice
    return LatestOutput{"saved", j.id, "", "done", j.id};
  };
  s.announce_finished_output = [&](const LatestOutput& n) {
    announced_now.push_back(n.title);
    return !refused.contains(n.title);
  };
  s.processing_summary_text = [] { return std::optional<std::string>(); };
  s.processing_summary_exists = exists;
  s.set_status_text = [&](std::optional<std::string> text) { status = std::move(text); };

  std::set<std::string> announced;
  main::processing_notices_since({}, s, announced);
  EXPECT_EQ(announced_now, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(announced, (std::set<std::string>{main::job_ending(job("a"))}));
  EXPECT_FALSE(exists->load());
  EXPECT_EQ(status, std::nullopt);

  // Written again later: "a" is not announced twice; "c" is offered again.
  announced_now.clear();
  refused.clear();
  main::processing_notices_since({}, s, announced);
  EXPECT_EQ(announced_now, std::vector<std::string>{"c"});
  EXPECT_EQ(announced, (std::set<std::string>{main::job_ending(job("a")), main::job_ending(job("c"))}));

  // Run again and ended again, "a" is a new end, announced anew.
  announced_now.clear();
  listed = {"a"};
  jobs::ProcessingJob again = job("a");
  again.finished_at = base::timefmt::to_local(base::timefmt::Clock::now());
  s.terminal_jobs_written_since = [&](auto) { return std::vector<jobs::ProcessingJob>{again}; };
  main::processing_notices_since({}, s, announced);
  EXPECT_EQ(announced_now, std::vector<std::string>{"a"});
}

TEST(ProcessingNotices, TheStatusIsRefreshedAfterEachJobThatHadANotice) {
  std::vector<std::string> order;
  main::ProcessingNoticeServices s;
  s.terminal_jobs_written_since = [&](auto) {
    return std::vector<jobs::ProcessingJob>{job("a"), job("quiet"), job("b")};
  };
  s.capture_outcome_notice = [](const jobs::ProcessingJob& j) -> std::optional<LatestOutput> {
    if (j.id == "quiet") return std::nullopt;
    return LatestOutput{"saved", j.id, "", "", j.id};
  };
  s.announce_finished_output = [&](const LatestOutput& n) {
    order.push_back("announce " + n.title);
    return n.title == "a";  // "b" is refused, and still refreshes the status
  };
  s.processing_summary_text = [] { return std::optional<std::string>("Transcribing 1 of 2"); };
  s.set_status_text = [&](std::optional<std::string> text) { order.push_back("status " + text.value_or("none")); };
  std::set<std::string> announced;
  main::processing_notices_since({}, s, announced);
  EXPECT_EQ(order, (std::vector<std::string>{"announce a", "status Transcribing 1 of 2", "announce b",
                                             "status Transcribing 1 of 2"}));
}

std::vector<nlohmann::json> asset_lines() {
  std::vector<nlohmann::json> lines;
  std::ifstream in(base::logging::log_path());
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line);
    if (entry.value("step", "") == "live_asset_install") lines.push_back(std::move(entry));
  }
  return lines;
}

TEST(LiveAssets, OneLinePerStepWithItsOutcome) {
  main::install_live_assets("parakeet", std::chrono::system_clock::now() + 1h, false, "disk full");
  main::install_live_assets("vad", std::chrono::system_clock::now() - 1500ms, true, "installed");
  const auto lines = asset_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["duration_ms"], 0);
  EXPECT_EQ(lines[0]["extra"], (nlohmann::json{{"asset", "parakeet"}, {"ok", false}, {"detail", "disk full"}}));
  EXPECT_GE(lines[1]["duration_ms"].get<std::uint64_t>(), 1500u);
  EXPECT_EQ(lines[1]["extra"]["ok"], true);
  EXPECT_EQ(lines[1]["file"], "");
}

TEST(FocusedElement, TextInputsWhoseValueCanChange) {
  using Role = desktop_state::Shell::FocusRole;
  struct Case {
    std::expected<std::optional<desktop_state::Shell::FocusedElement>, desktop_state::DesktopError> focused;
    std::expected<bool, std::string> answer;
  };
  const std::vector<Case> cases = {
      {desktop_state::Shell::FocusedElement{Role::text_field, true}, true},
      {desktop_state::Shell::FocusedElement{Role::search_field, true}, true},
      {desktop_state::Shell::FocusedElement{Role::text_area, true}, true},
      {desktop_state::Shell::FocusedElement{Role::combo_box, true}, true},
      {desktop_state::Shell::FocusedElement{Role::text_field, false}, false},  // read-only
      {desktop_state::Shell::FocusedElement{Role::other, true}, false},        // a password field, a button
      {std::nullopt, std::unexpected("No focused element in Pellum.")},
      {desktop_state::desktop_error("not available under Wayland"),
       std::unexpected("Could not read Pellum\u2019s focused element: not available under Wayland")},
  };
  desktop_test_support::FakeShell shell;
  for (const auto& c : cases) {
    shell.set_focused(c.focused);
    const auto read = main::read_own_focused_element(shell);
    using Answer = std::expected<bool, std::string>;
    EXPECT_EQ(read ? Answer(*read) : Answer(std::unexpected(read.error().text())), c.answer);
  }
}

TEST(PlatformString, RefusesNulAndBrokenText) {
  EXPECT_EQ(desktop_main::main::platform_string_from_str("caf\u00e9"), "caf\u00e9");
  EXPECT_EQ(desktop_main::main::platform_string_from_str(std::string_view("a\0b", 3)).error().text(),
            "Accessibility string contained an interior NUL byte.");
  EXPECT_FALSE(desktop_main::main::platform_string_from_str("\xff"));
}

struct FixedProbe final : platform::desktop_context::WindowProbe {
  std::optional<platform::desktop_context::FrontmostApp> app;
  std::optional<platform::desktop_context::FrontmostApp> frontmost_app() override { return app; }
  std::optional<platform::desktop_context::FrontmostWindow> focused_window_title() override { return std::nullopt; }
};

TEST(FrontmostApp, NoneForThisApplicationOrABlankName) {
  using platform::desktop_context::FrontmostApp;
  const auto self = static_cast<std::int32_t>(::getpid());
  struct Case {
    std::optional<FrontmostApp> app;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {FrontmostApp{"  Firefox\n", std::nullopt, test_support::other_pid()}, "Firefox"},
      {FrontmostApp{"Pellum", std::nullopt, test_support::other_pid()}, std::nullopt},
      {FrontmostApp{"Pellum-app-dev", std::nullopt, self}, std::nullopt},
      {FrontmostApp{"   ", std::nullopt, test_support::other_pid()}, std::nullopt},
      {FrontmostApp{std::nullopt, std::nullopt, test_support::other_pid()}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  FixedProbe probe;
  for (const auto& c : cases) {
    probe.app = c.app;
    EXPECT_EQ(commands::frontmost_app_name(probe), c.name);
  }
}

TEST(PendingDictation, TakenOnce) {
  desktop_state::Guarded<std::optional<std::string>> slot(std::optional<std::string>("hello"));
  EXPECT_EQ(desktop_main::main::take_pending_dictation(slot), "hello");
  EXPECT_EQ(desktop_main::main::take_pending_dictation(slot), std::nullopt);
}

TEST(NativeCallWarning, AppendsTheInferredBothSourcesWarning) {
  std::vector<note::markdown::CaptureWarning> warnings;
  desktop_main::main::native_call_warning_key(warnings, "Only your side was heard.");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, note::markdown::FailureKind::other("native-call-capture-warning"));
  EXPECT_EQ(warnings[0].source, note::markdown::CaptureSource::Both);
  EXPECT_EQ(warnings[0].diagnostic_confidence, note::markdown::DiagnosticConfidence::Inferred);
  EXPECT_EQ(warnings[0].message, "Only your side was heard.");
}

}  // namespace
}  // namespace orvane::desktop_main

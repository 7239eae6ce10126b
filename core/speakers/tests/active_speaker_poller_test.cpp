#include "orvane/speakers/active_speaker_poller.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::active_speaker_poller {
namespace {

using namespace std::chrono_literals;

// A trusted platform whose one Zoom window shows `speaker` as speaking; a reading can
// be made to hang until released.
class ScriptedAccessibility : public platform::Accessibility {
 public:
  std::atomic<bool> trusted{true};
  std::atomic<bool> hang{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::string speaker = "Ana Lima";

  bool is_trusted() override { return trusted; }
  std::vector<platform::RunningApp> running_applications() override {
    if (hang) released.wait();
    return {{4242, "us.zoom.xos"}};
  }
  std::optional<platform::AxElement> application_element(int) override { return platform::AxElement{1}; }
  void set_messaging_timeout(platform::AxElement, double) override {}
  void set_manual_accessibility(platform::AxElement) override {}
  std::optional<std::string> string_attribute(platform::AxElement e, std::string_view name) override {
    const std::lock_guard lock(mutex);
    if (e.id == 2 && name == "AXTitle") return speaker.empty() ? "Zoom" : speaker + " is speaking";
    return std::nullopt;
  }
  std::optional<std::vector<std::optional<std::string>>> string_list_attribute(platform::AxElement,
                                                                               std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::vector<platform::AxElement>> element_list_attribute(platform::AxElement,
                                                                         std::string_view name) override {
    if (name == "AXWindows") return std::vector<platform::AxElement>{{2}};
    return std::vector<platform::AxElement>{};
  }
};

TEST(Poller, NothingStartsWithoutTrust) {
  orvane::test_support::TempDir dir;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(ActiveSpeakerPoller::start(dir / "a.active-speakers.jsonl", Clock::now(), stop).has_value());
  ScriptedAccessibility ax;
  ax.trusted = false;
  EXPECT_FALSE(ActiveSpeakerPoller::start(dir / "a.active-speakers.jsonl", Clock::now(), stop, ax).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.active-speakers.jsonl"));
}

TEST(Poller, SpansAreWrittenAndClosedAtTheStop) {
  orvane::test_support::TempDir dir;
  const auto sidecar = dir / "a.active-speakers.jsonl";
  ScriptedAccessibility ax;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto poller = ActiveSpeakerPoller::start(sidecar, Clock::now(), stop, ax);
  ASSERT_TRUE(poller.has_value());
  std::this_thread::sleep_for(600ms);
  {
    const std::lock_guard lock(ax.mutex);
    ax.speaker = "Bo Reis";  // Ana's span closes at the next poll
  }
  std::this_thread::sleep_for(600ms);
  stop->store(true);
  poller->stop();
  const auto events = speakers::active_speaker::load_events(sidecar);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].participant_display_name, "Ana Lima");
  EXPECT_EQ(events[0].app, "Zoom");
  EXPECT_EQ(events[1].participant_display_name, "Bo Reis");
}

TEST(Poller, StopReturnsWhileAReadingHangs) {
  orvane::test_support::TempDir dir;
  ScriptedAccessibility ax;
  ax.hang = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto poller = ActiveSpeakerPoller::start(dir / "a.active-speakers.jsonl", Clock::now(), stop, ax);
    ASSERT_TRUE(poller.has_value());
    std::this_thread::sleep_for(50ms);
    const auto before = Clock::now();
    poller->stop();
    EXPECT_LT(Clock::now() - before, 2s);
  }
  ax.release.set_value();
  // The detached thread finishes on its own; give it time before `ax` goes away.
  std::this_thread::sleep_for(700ms);
}

}  // namespace
}  // namespace orvane::speakers::active_speaker_poller

#include "active_speaker_windows.hpp"

#include <map>

#include <gtest/gtest.h>

namespace orvane::speakers::active_speaker {
namespace {

// A synthetic platform: elements by id with their attributes and children.
class FakeAccessibility : public platform::Accessibility {
 public:
  struct Element {
    std::map<std::string, std::string> strings;
    std::vector<std::string> classes;
    std::vector<std::uint64_t> children;
  };
  bool trusted = true;
  std::vector<platform::RunningApp> apps;
  std::map<int, std::vector<std::uint64_t>> windows;
  std::map<std::uint64_t, Element> elements;
  int manual_switches = 0;

  bool is_trusted() override { return trusted; }
  std::vector<platform::RunningApp> running_applications() override { return apps; }
  std::optional<platform::AxElement> application_element(int pid) override {
    return platform::AxElement{static_cast<std::uint64_t>(pid) << 32};
  }
  void set_messaging_timeout(platform::AxElement, double) override {}
  void set_manual_accessibility(platform::AxElement) override { ++manual_switches; }
  std::optional<std::string> string_attribute(platform::AxElement e, std::string_view name) override {
    auto found = elements.find(e.id);
    if (found == elements.end()) return std::nullopt;
    auto s = found->second.strings.find(std::string(name));
    return s == found->second.strings.end() ? std::nullopt : std::optional<std::string>(s->second);
  }
  std::optional<std::vector<std::optional<std::string>>> string_list_attribute(platform::AxElement e,
                                                                               std::string_view) override {
    auto found = elements.find(e.id);
    if (found == elements.end()) return std::nullopt;
    return std::vector<std::optional<std::string>>(found->second.classes.begin(), found->second.classes.end());
  }
  std::optional<std::vector<platform::AxElement>> element_list_attribute(platform::AxElement e,
                                                                         std::string_view name) override {
    std::vector<platform::AxElement> out;
    if (name == "AXWindows") {
      for (auto id : windows[static_cast<int>(e.id >> 32)]) out.push_back({id});
      return out;
    }
    auto found = elements.find(e.id);
    if (found == elements.end()) return std::nullopt;
    for (auto id : found->second.children) out.push_back({id});
    return out;
  }
};

TEST(CallApps, Detection) {
  EXPECT_EQ(detect_call_app("us.zoom.xos", std::nullopt), CallApp::Zoom);
  EXPECT_EQ(detect_call_app("com.microsoft.teams2", "anything"), CallApp::Teams);
  EXPECT_EQ(detect_call_app("com.google.Chrome", "Meet – abc-defg-hij"), CallApp::GoogleMeet);
  EXPECT_EQ(detect_call_app("com.google.Chrome", "Inbox"), std::nullopt);
  EXPECT_EQ(detect_call_app("org.mozilla.firefox", "Meet – abc-defg-hij — Mozilla Firefox"), CallApp::GoogleMeet);
  EXPECT_EQ(detect_call_app("org.example.editor", "Meet – abc"), std::nullopt);
  EXPECT_FALSE(needs_manual_accessibility("com.apple.safari"));
  EXPECT_TRUE(needs_manual_accessibility("com.apple.safari.technologypreview"));
  EXPECT_TRUE(needs_manual_accessibility("com.microsoft.teams"));
}

TEST(CallApps, SpeakingTextsAndNames) {
  EXPECT_EQ(speaking_name("Zod Ruiz is speaking"), Observation("Zod Ruiz", SignalKind::SpeakingIndicator));
  EXPECT_EQ(speaking_name("Talking: Zod Ruiz"), Observation("Zod Ruiz", SignalKind::Banner));
  EXPECT_EQ(speaking_name("Bob, Host, is talking"), Observation("Bob", SignalKind::SpeakingIndicator));
  EXPECT_EQ(clean_display_name("Who is speaking?"), std::nullopt);
  EXPECT_EQ(clean_display_name("Zod Ruiz (Host):"), "Zod Ruiz");
  EXPECT_EQ(clean_display_name("Zod   Ruiz, muted"), "Zod Ruiz");
  for (const char* bad : {"Mute", "Participants", "More options", "Someone", "a b c d e f g", "1234", "Hi."}) {
    EXPECT_EQ(clean_display_name(bad), std::nullopt) << bad;
  }
}

TEST(CallApps, ReadingAndParsingASyntheticTree) {
  FakeAccessibility ax;
  ax.apps = {{10, std::nullopt}, {11, "org.example.editor"}, {12, "com.google.chrome"}};
  ax.windows[11] = {100};
  ax.windows[12] = {200, 300};
  ax.elements[100] = {{{"AXTitle", "Meet – x"}}, {}, {}};
  ax.elements[200] = {{{"AXTitle", "Inbox"}}, {}, {}};
  ax.elements[300] = {{{"AXTitle", "Meet – abc"}}, {}, {301, 302, 303}};
  ax.elements[301] = {{{"AXDescription", "Zod Ruiz (you)"}}, {"participant-tile active-speaker"}, {}};
  ax.elements[302] = {{{"AXTitle", "Ana Lima is speaking"}}, {}, {}};
  ax.elements[303] = {{{"AXTitle", "Live captions"}}, {}, {304, 305}};
  ax.elements[304] = {{}, {}, {306, 307}};
  ax.elements[305] = {{{"AXValue", "only one text"}}, {}, {}};
  ax.elements[306] = {{{"AXTitle", " Bea Nunes "}}, {}, {}};
  ax.elements[307] = {{{"AXValue", "hello everyone"}}, {}, {}};

  auto snapshot = snapshot_call_windows(ax);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->app, CallApp::GoogleMeet);
  ASSERT_EQ(snapshot->root.children.size(), 1u);
  EXPECT_EQ(ax.manual_switches, 1);
  EXPECT_EQ(parse_active_speakers(*snapshot),
            (std::vector<Observation>{{"Ana Lima", SignalKind::SpeakingIndicator},
                                      {"Bea Nunes", SignalKind::LiveCaption},
                                      {"Zod Ruiz", SignalKind::ActiveTile}}));
  snapshot_call_windows(ax);
  EXPECT_EQ(ax.manual_switches, 1);  // each process is switched once

  ax.trusted = false;
  EXPECT_FALSE(snapshot_call_windows(ax).has_value());
  EXPECT_FALSE(snapshot_call_windows(platform::system_accessibility()).has_value());
}

TEST(CallApps, WalkBudget) {
  FakeAccessibility ax;
  ax.apps = {{20, "us.zoom.xos"}};
  ax.windows[20] = {1};
  // A chain deeper than the depth limit and wider than the node budget.
  for (std::uint64_t id = 1; id < 3000; ++id) ax.elements[id] = {{{"AXTitle", "n"}}, {}, {id + 1}};
  auto snapshot = snapshot_call_windows(ax);
  ASSERT_TRUE(snapshot.has_value());
  int depth = 0;
  for (const AxNode* n = &snapshot->root.children[0]; !n->children.empty(); n = &n->children[0]) ++depth;
  EXPECT_EQ(depth, 40);
}

TEST(CallApps, TrackerSpans) {
  ActiveSpeakerTracker t("Zoom", 400);
  const std::vector<Observation> ana = {{"Ana", SignalKind::ActiveTile}};
  EXPECT_TRUE(t.observe(1000, ana).empty());
  EXPECT_TRUE(t.observe(1400, ana).empty());
  auto ended = t.observe(1800, {});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], (ActiveSpeakerEvent{1000, 1800, "Ana", SignalKind::ActiveTile, "Zoom"}));
  t.observe(1000, ana);
  EXPECT_EQ(t.observe(5000, {}).at(0).offset_ms_end, 1400u);
  t.observe(7000, {{"Ana", SignalKind::ActiveTile}, {"Ana", SignalKind::Banner}});
  auto both = t.finish(7000);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].offset_ms_end, 7001u);  // at least 1 ms
}

}  // namespace
}  // namespace orvane::speakers::active_speaker

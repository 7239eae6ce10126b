#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/dictation/experience.hpp"

namespace orvane::dictation::dictation_experience {
namespace experience_test {

using Candidates = std::vector<std::optional<std::string>>;

TEST(DictationExperience, ParseTargetKind) {
  EXPECT_EQ(parse_target_kind("terminal_code"), DictationTargetKind::terminal_code);
  EXPECT_EQ(parse_target_kind("agent_prompt"), DictationTargetKind::agent_prompt);
  EXPECT_EQ(parse_target_kind("chat"), DictationTargetKind::chat);
  EXPECT_EQ(parse_target_kind("email_document"), DictationTargetKind::email_document);
  EXPECT_EQ(parse_target_kind("unknown"), DictationTargetKind::unknown);
  for (const char* other : {"Chat", " chat", "email", "", "terminal"}) EXPECT_EQ(parse_target_kind(other), std::nullopt) << other;
}

TEST(DictationExperience, FindTargetRule) {
  const std::vector<TargetRule> rules = {
      {"app:Firefox", "chat", "natural"},
      {"site:github.com", "agent_prompt", "literal"},
      {"app:org.gnome.Terminal", "terminal_code", "literal"},
      {"App:Slack", "chat", "casual"},
      {"site:GitLab.com", "chat", "casual"},
  };
  struct Case {
    std::optional<std::string_view> app, bundle, host;
    int want;  // index into rules, -1 for none
  };
  const Case cases[] = {
      // A site rule beats an earlier app rule for the browser.
      {"Firefox", "org.mozilla.firefox", "github.com", 1},
      {"Firefox", "org.mozilla.firefox", "GITHUB.com", 1},
      {"firefox", std::nullopt, "gitlab.com", 4},
      // Subdomains are other hosts: the app rule applies.
      {"Firefox", std::nullopt, "gist.github.com", 0},
      {std::nullopt, std::nullopt, "github.com", 1},
      // The bundle identifier or the name, ASCII case aside; the prefix is exact.
      {"gnome-terminal-server", "ORG.GNOME.TERMINAL", std::nullopt, 2},
      {"Slack", "com.slack.Slack", std::nullopt, -1},
      {std::nullopt, std::nullopt, std::nullopt, -1},
      {"github.com", std::nullopt, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    const TargetRule* rule = find_target_rule(rules, c.app, c.bundle, c.host);
    EXPECT_EQ(rule == nullptr ? -1 : static_cast<int>(rule - rules.data()), c.want)
        << c.app.value_or("-") << " " << c.bundle.value_or("-") << " " << c.host.value_or("-");
  }
}

TEST(DictationExperience, TargetPreference) {
  using enum DictationTargetKind;
  DictationExperience e;
  e.target_rules = {{"app:Slack", "email_document", "literal"}, {"site:github.com", "bogus", "casual"}};
  EXPECT_EQ(target_preference(e, chat, "Slack", std::nullopt, std::nullopt), (TargetPreference{email_document, "literal"}));
  // A rule whose mode names no kind keeps the inferred one but gives its style.
  EXPECT_EQ(target_preference(e, unknown, "Firefox", std::nullopt, "github.com"), (TargetPreference{unknown, "casual"}));
  // No rule: the preferred style, casual instead of natural in a chat.
  EXPECT_EQ(target_preference(e, chat, "Discord", std::nullopt, std::nullopt), (TargetPreference{chat, "casual"}));
  EXPECT_EQ(target_preference(e, email_document, "Mail", std::nullopt, std::nullopt),
            (TargetPreference{email_document, "natural"}));
  e.writing_style = "literal";
  EXPECT_EQ(target_preference(e, chat, "Discord", std::nullopt, std::nullopt), (TargetPreference{chat, "literal"}));
}

TEST(DictationExperience, UsableMicrophones) {
  EXPECT_TRUE(is_virtual_microphone("BlackHole 2ch"));
  EXPECT_TRUE(is_virtual_microphone("Virtual Source (null sink)"));
  EXPECT_FALSE(is_virtual_microphone("USB Mic"));
  const struct {
    bool include_virtual, lid_closed;
    InputMicrophone device;
    bool usable;
  } cases[] = {
      {false, false, {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone Analog Stereo"}, true},
      {false, false, {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"}, true},
      // The lid closed: the laptop's own microphone is under it.
      {false, true, {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"}, false},
      {false, true, {"MacBook Pro Microphone", ""}, false},
      {false, true, {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone Analog Stereo"}, true},
      // Virtual inputs only when allowed, by name or description.
      {false, false, {"loopback_in", ""}, false},
      {false, false, {"remap_in", "Virtual Microphone"}, false},
      {true, false, {"remap_in", "Virtual Microphone"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(microphone_usable(c.include_virtual, c.lid_closed, c.device), c.usable) << c.device.description;
}

TEST(DictationExperience, MicrophoneCandidates) {
  const std::vector<InputMicrophone> laptop = {{"MacBook Microphone", ""}, {"USB Mic", ""}};
  const std::vector<InputMicrophone> linux_laptop = {
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
      {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone Analog Stereo"},
      {"virtual_mic", "Virtual Source"},
  };
  const std::vector<InputMicrophone> only_virtual = {{"loopback", ""}};
  struct Case {
    const char* what;
    std::string mode;
    std::vector<std::string> preferred;
    const std::vector<InputMicrophone>* devices;
    std::optional<std::string_view> recording;
    bool lid_closed;
    Candidates want;
  };
  const Case cases[] = {
      {"preferred, lid open", "preferred", {"usb mic"}, &laptop, std::nullopt, false, {"USB Mic", "MacBook Microphone"}},
      {"preferred, lid closed", "preferred", {"usb mic"}, &laptop, std::nullopt, true, {"USB Mic"}},
      {"preferred twice, one missing", "preferred", {"nope", "USB MIC", "usb mic"}, &laptop, std::nullopt, false,
       {"USB Mic", "MacBook Microphone"}},
      {"preferred on Linux, lid closed", "preferred", {}, &linux_laptop, std::nullopt, true,
       {"alsa_input.usb-Blue_Yeti-00.analog-stereo"}},
      {"system, lid open", "system", {}, &only_virtual, std::nullopt, false, {std::nullopt}},
      {"system, lid closed", "system", {}, &linux_laptop, std::nullopt, true, {"alsa_input.usb-Blue_Yeti-00.analog-stereo"}},
      {"shared without a device", "shared", {}, &laptop, std::nullopt, true, {std::nullopt}},
      {"shared with one", "shared", {}, &only_virtual, "loopback", true, {"loopback"}},
      {"unknown mode", "Preferred", {"usb mic"}, &laptop, std::nullopt, false, {std::nullopt}},
  };
  for (const Case& c : cases) {
    DictationExperience e;
    e.microphone_mode = c.mode;
    e.microphones = c.preferred;
    EXPECT_EQ(microphone_candidates(e, *c.devices, c.recording, c.lid_closed), c.want) << c.what;
  }
}

}  // namespace experience_test
}  // namespace orvane::dictation::dictation_experience

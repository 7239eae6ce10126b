// The consent sidecar and reminder at the start of a recording, by consent mode and
// configured basis, as processing reads the sidecar back.
#include "orvane/desktop/recording_consent.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/jobs/consent.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop::commands {
namespace {

using note::markdown::ConsentBasis;
using storage::RecordingMode;
using testing_start::RecordingStartTest;

class Consent : public RecordingStartTest {
 protected:
  std::vector<std::pair<std::string, std::string>> shown;
  ConsentNoticeServices notices() {
    return {[this](const std::string& title, const std::string& body) {
              shown.emplace_back(title, body);
              return true;
            },
            [this] { return data_; }};
  }
};

TEST_F(Consent, SidecarAndReminderByMode) {
  struct Case {
    const char* name;
    config::ConsentMode mode;
    std::optional<std::string> basis;
    std::string script;
    std::optional<jobs::consent::ConsentSidecar> sidecar;
    bool reminded;
  };
  const Case cases[] = {
      {"remind, no basis", config::ConsentMode::Remind, std::nullopt, "Heads up.",
       jobs::consent::ConsentSidecar{ConsentBasis::Unattested, "Heads up."}, true},
      {"require, confirmed", config::ConsentMode::Require, "verbal_all_parties", " Heads up. ",
       jobs::consent::ConsentSidecar{ConsentBasis::VerbalAllParties, "Heads up."}, false},
      {"off keeps the basis, no notice", config::ConsentMode::Off, "  recorded_disclosed  ", "Heads up.",
       jobs::consent::ConsentSidecar{ConsentBasis::RecordedDisclosed, std::nullopt}, false},
      {"an unknown basis", config::ConsentMode::Off, "everyone nodded", "Heads up.",
       jobs::consent::ConsentSidecar{ConsentBasis::Unattested, std::nullopt}, false},
      {"remind with a blank script", config::ConsentMode::Remind, std::nullopt, "   ",
       jobs::consent::ConsentSidecar{ConsentBasis::Unattested, std::nullopt}, true},
  };
  for (const Case& c : cases) {
    shown.clear();
    config::Config config;
    config.consent.mode = c.mode;
    config.consent.default_basis = c.basis;
    config.consent.disclosure_script = c.script;
    testing::internal::CaptureStderr();
    write_consent_sidecar_and_notice(RecordingMode::Meeting, config, notices());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(jobs::consent::load_consent(data_), c.sidecar) << c.name;
    EXPECT_EQ(shown.size(), c.reminded ? 1u : 0u) << c.name;
    if (c.reminded) {
      EXPECT_EQ(shown[0], std::make_pair(std::string("Recording"),
                                         std::string("Pellum is recording. Audio stays on this computer.")));
      EXPECT_NE(err.find("[orvane] Pellum is recording. Audio stays on this computer."), std::string::npos);
    }
    if (c.mode == config::ConsentMode::Require) {
      EXPECT_NE(err.find("[orvane] Recording + transcribing locally - audio stays on your device. Heads up."),
                std::string::npos);
    }
  }
}

TEST_F(Consent, AQuickThoughtAfterAMeetingLeavesNoSidecar) {
  config::Config config;
  write_consent_sidecar_and_notice(RecordingMode::Meeting, config, notices());
  ASSERT_TRUE(std::filesystem::exists(data_ / "current-consent.json"));
  write_consent_sidecar_and_notice(RecordingMode::QuickThought, config, notices());
  EXPECT_FALSE(std::filesystem::exists(data_ / "current-consent.json"));
}

TEST_F(Consent, AnUnavailableNotificationDoesNotStopTheRecording) {
  config::Config config;
  write_consent_sidecar_and_notice(RecordingMode::Meeting, config, {});
  EXPECT_TRUE(jobs::consent::load_consent(data_));
}

TEST(ConsentCheck, AsksOnlyForAnUnconfirmedMeetingUnderRequire) {
  config::Config config;
  config.consent.mode = config::ConsentMode::Require;
  config.consent.disclosure_script = "\t Tell them. \n";
  EXPECT_EQ(consent_disclosure(RecordingMode::Meeting, config, false), "Tell them.");
  EXPECT_EQ(consent_disclosure(RecordingMode::Meeting, config, true), std::nullopt);
  EXPECT_EQ(consent_disclosure(RecordingMode::QuickThought, config, false), std::nullopt);
  config.consent.mode = config::ConsentMode::Remind;
  EXPECT_EQ(consent_disclosure(RecordingMode::Meeting, config, false), std::nullopt);
  config.consent.mode = config::ConsentMode::Require;
  config.consent.disclosure_script = "  ";
  EXPECT_EQ(consent_disclosure(RecordingMode::Meeting, config, false), config::ConsentConfig{}.disclosure_script);
}

}  // namespace
}  // namespace orvane::desktop::commands

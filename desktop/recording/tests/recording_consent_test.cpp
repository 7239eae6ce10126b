// The basis, notice and reminder of a recording by consent mode and configured basis;
// the record itself is core's session's to write (see the recording session's tests).
#include "orvane/desktop_recording/recording_consent.hpp"

#include <gtest/gtest.h>

#include "orvane/base/i18n.hpp"
#include "orvane/config/config.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {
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
            nullptr};
  }
};

TEST_F(Consent, BasisNoticeAndReminderByMode) {
  struct Case {
    const char* name;
    config::ConsentMode mode;
    std::optional<std::string> basis;
    std::string script;
    ConsentBasis recorded;
    std::optional<std::string> notice;
    bool reminded;
  };
  const Case cases[] = {
      {"remind, no basis", config::ConsentMode::Remind, std::nullopt, "Heads up.", ConsentBasis::Unattested, "Heads up.",
       true},
      {"require, confirmed", config::ConsentMode::Require, "verbal_all_parties", " Heads up. ",
       ConsentBasis::VerbalAllParties, "Heads up.", false},
      {"off keeps the basis, no notice", config::ConsentMode::Off, "  recorded_disclosed  ", "Heads up.",
       ConsentBasis::RecordedDisclosed, std::nullopt, false},
      {"an unknown basis", config::ConsentMode::Off, "everyone nodded", "Heads up.", ConsentBasis::Unattested,
       std::nullopt, false},
      {"remind with a blank script", config::ConsentMode::Remind, std::nullopt, "   ", ConsentBasis::Unattested,
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    config::Config config;
    config.consent.mode = c.mode;
    config.consent.default_basis = c.basis;
    config.consent.disclosure_script = c.script;
    const auto consent = recording_consent(RecordingMode::Meeting, config);
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->basis, c.recorded);
    EXPECT_EQ(consent->notice, c.notice);
    testing::internal::CaptureStderr();
    announce_consent(RecordingMode::Meeting, config, notices());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.size(), c.reminded ? 1u : 0u);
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

TEST_F(Consent, AQuickThoughtIsNeitherRecordedNorAnnounced) {
  config::Config config;
  EXPECT_EQ(recording_consent(RecordingMode::QuickThought, config), std::nullopt);
  announce_consent(RecordingMode::QuickThought, config, notices());
  EXPECT_TRUE(shown.empty());
}

TEST_F(Consent, AnUnavailableNotificationDoesNotStopTheRecording) {
  config::Config config;
  testing::internal::CaptureStderr();
  announce_consent(RecordingMode::Meeting, config, {});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Pellum is recording."), std::string::npos);
}

// The recording's end closes the reminder by the title it was shown under; with no way
// to close one, nothing is asked.
TEST_F(Consent, TheEndOfTheRecordingWithdrawsTheReminderItShowed) {
  config::Config config;
  config.consent.mode = config::ConsentMode::Remind;
  std::vector<std::string> withdrawn;
  ConsentNoticeServices services = notices();
  services.withdraw = [&](const std::string& title) { withdrawn.push_back(title); };
  testing::internal::CaptureStderr();
  announce_consent(RecordingMode::Meeting, config, services);
  (void)testing::internal::GetCapturedStderr();
  withdraw_consent_reminder(services);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(withdrawn, std::vector<std::string>{shown[0].first});
  withdraw_consent_reminder(notices());
}

// The reminder reads in the interface's language, and is withdrawn by the title it was
// shown under in that language.
TEST_F(Consent, TheReminderReadsInTheInterfacesLanguage) {
  using base::i18n::UiLocale;
  const std::tuple<UiLocale, std::string, std::string> cases[] = {
      {UiLocale::PtBr, "Gravação", "O Pellum está gravando. O áudio fica neste computador."},
      {UiLocale::ZhCn, "录音", "Pellum 正在录音。音频保留在这台电脑上。"},
  };
  config::Config config;
  config.consent.mode = config::ConsentMode::Remind;
  for (const auto& [locale, title, body] : cases) {
    SCOPED_TRACE(body);
    shown.clear();
    base::i18n::set_locale(locale);
    std::vector<std::string> withdrawn;
    ConsentNoticeServices services = notices();
    services.withdraw = [&](const std::string& shown_title) { withdrawn.push_back(shown_title); };
    testing::internal::CaptureStderr();
    announce_consent(RecordingMode::Meeting, config, services);
    (void)testing::internal::GetCapturedStderr();
    withdraw_consent_reminder(services);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{title, body}}));
    EXPECT_EQ(withdrawn, std::vector<std::string>{title});
  }
  base::i18n::set_locale(UiLocale::En);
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
}  // namespace orvane::desktop_recording::commands

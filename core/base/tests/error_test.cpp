#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::IoError;
using orvane::UserError;
using orvane::UserErrorAction;
using testing::HasSubstr;

using orvane::test_support::ScopedEnv;

// ---- the catalogue ----

TEST(Catalogue, Has126UniqueCodesWithUnknownFirst) {
  const auto rows = orvane::base::error::catalogue();
  ASSERT_EQ(rows.size(), 126u);
  EXPECT_EQ(rows.front().code, "app.unknown");
  std::set<std::string_view> codes;
  for (const auto& row : rows) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    const auto first = row.message.find("{provider}");
    if (first != std::string_view::npos) {
      EXPECT_EQ(row.message.find("{provider}", first + 1), std::string_view::npos) << row.code;
    }
  }
}

TEST(Catalogue, SentencesNameLinuxRemediesNotMacOnes) {
  for (const auto& row : orvane::base::error::catalogue()) {
    for (std::string_view mac_only : {"System Settings", "Apple menu", "Keychain", "this Mac", "your Mac",
                                      "another Mac", "in iCloud Drive"})
      EXPECT_EQ(row.message.find(mac_only), std::string_view::npos) << row.code << ": " << row.message;
  }
}

struct RowCase {
  std::string_view code;
  std::optional<UserErrorAction> action;
  bool transient;
  std::string_view message;
};

// Rows picked for their typography, actions and flags; the front-end keys on these.
TEST(Catalogue, SampleRowsAreExact) {
  const RowCase cases[] = {
      {"app.unknown", std::nullopt, false, "Something went wrong. Pellum saved the details."},
      {"summary.not_configured", UserErrorAction::ChooseNotesProvider, false,
       "Pellum kept the transcript but hasn’t written notes yet. Choose how Pellum writes your notes; the notes "
       "are written for you right after."},
      {"summary.key_denied", UserErrorAction::AllowKeychain, false,
       "Pellum couldn’t read your {provider} key from your keyring. Allow access, then Retry."},
      {"recording.mic_denied", UserErrorAction::OpenRecordingSetup, false,
       "Pellum can’t use the microphone. Allow access in your system settings, then Retry."},
      {"voice.busy", std::nullopt, true,
       "Pellum is recording right now. Record your sample when the recording ends."},
      {"cloud.session_expired", std::nullopt, false,
       "Your Pellum Cloud session ended. Sign in again in Settings › Cloud; your notes stay on this computer."},
      {"post_meeting.reminders_denied", UserErrorAction::OpenSystemSettings, false,
       "Couldn’t add to Reminders: Pellum isn’t allowed to. Allow it in your system settings, then try again."},
      {"cloud.share_rate_limited", std::nullopt, true,
       "You’ve created a lot of links in the last hour. Wait a bit, then try again."},
      {"cloud.notes_private", UserErrorAction::OpenSummarySettings, false,
       "This meeting is private, so it isn’t sent to Pellum AI notes. Your transcript is saved; to write notes "
       "on this computer, choose Ollama in Notes & AI."},
  };
  const auto rows = orvane::base::error::catalogue();
  for (const RowCase& c : cases) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.code == c.code; });
    ASSERT_NE(it, rows.end()) << c.code;
    EXPECT_EQ(it->action, c.action) << c.code;
    EXPECT_EQ(it->transient, c.transient) << c.code;
    EXPECT_EQ(it->message, c.message) << c.code;
  }
  EXPECT_EQ(rows.back().code, "cloud.notes_private");
}

// ---- building user errors ----

struct ProviderCase {
  std::string_view code;
  std::optional<std::string_view> provider;
  std::string_view message;
};

TEST(UserErrorMake, FillsTheProviderName) {
  const ProviderCase cases[] = {
      {"summary.key_invalid", "  OpenAI \t", "OpenAI rejected your API key. Reconnect it in Summary settings."},
      {"summary.key_invalid", "\u00A0Groq\u3000", "Groq rejected your API key. Reconnect it in Summary settings."},
      // The fall-back name is capitalised only where it starts the sentence.
      {"summary.key_invalid", std::nullopt,
       "Your summary provider rejected your API key. Reconnect it in Summary settings."},
      {"summary.key_invalid", " \n ", "Your summary provider rejected your API key. Reconnect it in Summary settings."},
      {"network.offline", std::nullopt,
       "Pellum couldn’t reach your summary provider. Check your connection, then Retry."},
      {"post_meeting.webhook_refused", "Zapier",
       "Couldn’t send to Zapier: the webhook refused it. Check the address in Settings › Automations."},
      // A possessive before the placeholder is not doubled by the fall-back name.
      {"summary.key_missing", std::nullopt,
       "Your summary provider key isn’t available to Pellum right now. Reconnect it in Summary settings."},
      {"summary.key_denied", std::nullopt,
       "Pellum couldn’t read your summary provider key from your keyring. Allow access, then Retry."},
      {"summary.key_corrupt", std::nullopt,
       "Pellum couldn’t read your saved summary provider key’s data. Replace it in Summary settings."},
      {"summary.key_denied", "Anthropic",
       "Pellum couldn’t read your Anthropic key from your keyring. Allow access, then Retry."},
      {"recording.not_recording", "OpenAI", "There’s no recording to stop."},
  };
  for (const ProviderCase& c : cases) {
    const UserError e = UserError::make(c.code, c.provider, "");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message) << c.code;
  }
  EXPECT_EQ(UserError::make("summary.key_invalid", "OpenAI", "").action, UserErrorAction::OpenSummarySettings);
}

TEST(UserErrorMake, UnknownCodeFallsBackToAppUnknown) {
  for (std::string_view code : {"no.such_code", "", "SUMMARY.KEY_INVALID", "summary.key_invalid "}) {
    const UserError e = UserError::make(code, "OpenAI", "boom at /Users/x/y");
    EXPECT_EQ(e.code, "app.unknown") << code;
    EXPECT_EQ(e.area, "app");
    EXPECT_EQ(e.message, "Something went wrong. Pellum saved the details.");
    EXPECT_EQ(e.action, std::nullopt);
    EXPECT_FALSE(e.transient);
    EXPECT_EQ(e.detail, "boom at ~/y");
  }
}

// A build without an update address is not offline: it says so, with nothing to retry.
// Any other detail under the same code keeps the row's sentence and its Retry.
TEST(UserErrorMake, AnUpdateCheckWithNothingConfiguredSaysSoWithoutRetry) {
  struct Case {
    std::string_view detail;
    std::optional<UserErrorAction> action;
    bool transient;
    std::string_view message;
  };
  constexpr std::string_view tail = " Update it the way it was installed: through your system’s package manager, or with a newer build.";
  const auto without = [&](std::string_view what) {
    return "This copy of Pellum has no " + std::string(what) + ", so it doesn’t check for updates itself." +
           std::string(tail);
  };
  const std::string address = without("update address");
  const std::string key = without("update key");
  const std::string updater = without("updater");
  const std::string_view offline = "Pellum couldn’t check for updates. Check your connection, then Retry.";
  const Case cases[] = {
      {"no update endpoint configured", std::nullopt, false, address},
      {"no update public key configured", std::nullopt, false, key},
      {"no updater in this build", std::nullopt, false, updater},
      {"the update feed answered with status 503", UserErrorAction::Retry, true, offline},
      {"Could not resolve host: updates.example", UserErrorAction::Retry, true, offline},
      // Only the whole detail names the case, not a text that contains it.
      {"no update endpoint configured; retried", UserErrorAction::Retry, true, offline},
      {"", UserErrorAction::Retry, true, offline},
  };
  for (const Case& c : cases) {
    const UserError e = UserError::make("update.check_failed", std::nullopt, c.detail);
    EXPECT_EQ(e.code, "update.check_failed") << c.detail;
    EXPECT_EQ(e.area, "update") << c.detail;
    EXPECT_EQ(e.message, c.message) << c.detail;
    EXPECT_EQ(e.action, c.action) << c.detail;
    EXPECT_EQ(e.transient, c.transient) << c.detail;
    EXPECT_EQ(e.detail, c.detail);
  }
  // The detail's own row belongs to its code: another code keeps its sentence.
  const UserError install = UserError::make("update.install_failed", std::nullopt, "no update endpoint configured");
  EXPECT_EQ(install.message, "Pellum couldn’t install the update. Your current Pellum was not changed. Retry.");
  EXPECT_EQ(install.action, UserErrorAction::Retry);
}

TEST(UserErrorJson, KeysInFieldOrderWithNullActionAndStringDetail) {
  const UserError unknown = UserError::make("nope", std::nullopt, "");
  const nlohmann::ordered_json j = unknown;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, testing::ElementsAre("code", "area", "message", "action", "detail", "id", "transient"));
  EXPECT_TRUE(j["action"].is_null());
  EXPECT_EQ(j["detail"], "");
  EXPECT_EQ(j["transient"], false);

  const nlohmann::ordered_json offline = UserError::make("network.offline", "Groq", "");
  EXPECT_EQ(offline["action"], "retry");
  EXPECT_EQ(offline["area"], "network");
  EXPECT_EQ(offline["transient"], true);
}

TEST(UserErrorJson, ActionNames) {
  const std::pair<UserErrorAction, std::string_view> names[] = {
      {UserErrorAction::Retry, "retry"},
      {UserErrorAction::OpenSummarySettings, "open_summary_settings"},
      {UserErrorAction::AllowKeychain, "allow_keychain"},
      {UserErrorAction::ChooseNotesProvider, "choose_notes_provider"},
      {UserErrorAction::OpenRecordingSetup, "open_recording_setup"},
      {UserErrorAction::OpenCalendarSettings, "open_calendar_settings"},
      {UserErrorAction::OpenCloudSettings, "open_cloud_settings"},
      {UserErrorAction::OpenSystemSettings, "open_system_settings"},
  };
  for (const auto& [action, name] : names) EXPECT_EQ(orvane::user_error_action_name(action), name);
}

// ---- scrubbing details ----

struct DetailCase {
  std::string_view raw;
  std::string_view shown;
};

TEST(SafeDetail, ScrubsHomesSecretsAndControls) {
  ScopedEnv home("HOME", "/srv/tester/");
  const DetailCase cases[] = {
      {"", ""},
      {" \t\n \u3000", ""},
      {"line one\nline two\t\tend", "line one line two end"},
      {"a\u009Bb", "a b"},  // C1 control
      {"caf\xE9", "caf\uFFFD"},
      // Our own home, wherever it lives; a longer name is someone else's directory.
      {"open /srv/tester/notes/a.md failed", "open ~/notes/a.md failed"},
      {"in /srv/tester", "in ~"},
      {"cannot write /srv/tester.", "cannot write ~."},
      {"in /srv/testerx/a", "in /srv/testerx/a"},
      // Other accounts: the name goes, up to the next slash or the end.
      {"read /Users/alice/Documents/x.md", "read ~/Documents/x.md"},
      {"see /Users/alice", "see ~"},
      {"read /home/bob/x and /home/carol/y", "read ~/x and ~/y"},
      {"/root/.config/orvane", "~/.config/orvane"},
      {"'/root'", "'~'"},
      {"/srv/www/root/index.html /rootfs/a ./root/b", "/srv/www/root/index.html /rootfs/a ./root/b"},
      // Secrets.
      {"Authorization: Bearer abcdefghij1234567890klmnop", "Authorization: [redacted]"},
      {"key abcdefghij1234567890klmnop end", "key [redacted] end"},
      {"(sk-live1) ghp_x AIzaSyA xoxb-1 rk-9 pk-2 sk_3", "[redacted] [redacted] [redacted] [redacted] [redacted] "
                                                          "[redacted] [redacted]"},
      {"build a1b2c3 ok", "build a1b2c3 ok"},
      {"abcdefghijklmnopqrstuvwxyz12", "abcdefghijklmnopqrstuvwxyz12"},  // only 2 digits
      {"Bearer short", "Bearer short"},
  };
  for (const DetailCase& c : cases) EXPECT_EQ(orvane::base::error::safe_detail(c.raw), c.shown) << c.raw;
}

TEST(SafeDetail, CutsAt240CharactersNotBytes) {
  EXPECT_EQ(orvane::base::error::safe_detail(std::string(300, 'a')), std::string(240, 'a') + "…");
  EXPECT_EQ(orvane::base::error::safe_detail(std::string(240, 'a')), std::string(240, 'a'));
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "é";
  std::string cut;
  for (int i = 0; i < 240; ++i) cut += "é";
  EXPECT_EQ(orvane::base::error::safe_detail(accents), cut + "…");
}

TEST(SafeDetail, HomeShorterThanTwoBytesIsNotScrubbed) {
  ScopedEnv home("HOME", "/");
  EXPECT_EQ(orvane::base::error::safe_detail("/etc/x"), "/etc/x");
}

TEST(ShortErrorId, IsEightLowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = orvane::base::error::short_error_id();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 1u);
  EXPECT_THAT(UserError::make("app.unknown", std::nullopt, "").id, testing::MatchesRegex("[0-9a-f]{8}"));
}

TEST(LooksTechnical, FlagsProgramMessagesNotSentences) {
  const std::pair<std::string_view, bool> cases[] = {
      {"called `Result::unwrap()` on an `Err` value", true},
      {"a::b failed", true},
      {"server said HTTP 503", true},
      {"Http 404 not found", true},
      {"lock held by pid 4242", true},
      {"{\"error\":\"bad\"}", true},
      {"key sk-abc rejected", true},
      {"address 0x7ffe", true},
      {"No such file or directory (os error 2)", true},
      {"cannot open /home/al/x", true},
      {"ScreenCaptureKit stream stopped", true},
      {"Pellum couldn’t reach the server. Try again.", false},
      {"http 50 is not a status", false},
      {"a rapid change", false},
      {"", false},
  };
  for (const auto& [text, technical] : cases) EXPECT_EQ(orvane::base::error::looks_technical(text), technical) << text;
}

// ---- logging a user error ----

class UserErrorLog : public testing::Test {
 protected:
  UserErrorLog() : root_(make_temp_dir()), env_("ORVANE_DATA_DIR", root_.string()) {}
  ~UserErrorLog() override { fs::remove_all(root_); }

  static fs::path make_temp_dir() {
    std::string templ = (fs::temp_directory_path() / "pellum-uerr-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
  }

  fs::path root_;

 private:
  ScopedEnv env_;
};

TEST_F(UserErrorLog, LineCarriesTheShownId) {
  const UserError e = UserError::make("summary.timeout", "OpenAI", "HTTP 504 after 60s");
  e.log("summarize");

  std::ifstream in(root_ / "logs" / "orvane.log");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, testing::ElementsAre("code", "detail", "error_id", "level", "step", "ts"));
  EXPECT_EQ(j["error_id"], e.id);
  EXPECT_EQ(j["code"], "summary.timeout");
  EXPECT_EQ(j["detail"], "HTTP 504 after 60s");
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["step"], "summarize");
}

TEST_F(UserErrorLog, UnwritableLogLeavesATraceWarning) {
  fs::create_directories(root_ / "logs" / "orvane.log");
  testing::internal::CaptureStdout();
  UserError::make("app.unknown", std::nullopt, "").log("step");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("failed to write error to log file: "));
}

// ---- module error texts ----

using orvane::CaptureError;
using orvane::ConfigError;
using orvane::DictationError;
using orvane::LiveTranscriptError;
using orvane::MarkdownError;
using orvane::OrvaneError;
using orvane::PidError;
using orvane::ResummarizeError;
using orvane::SearchError;
using orvane::TemplateError;
using orvane::TranscribeError;
using orvane::VaultError;
using orvane::WatchError;

struct TextCase {
  OrvaneError error;
  std::string text;
};

IoError enoent() { return IoError::from_errno(ENOENT); }
const std::string enoent_text = "No such file or directory (os error 2)";

TEST(ModuleErrors, OrvaneErrorShowsTheInnerTextUnchanged) {
  using NTR = orvane::NothingToTranscribeReason;
  const TextCase cases[] = {
      {PidError(PidError::NotRecording{}), "no recording in progress"},
      {PidError(PidError::AlreadyRecording{4242}), "already recording (PID: 4242)"},
      {PidError(PidError::StalePid{7}), "stale PID file (process 7 is dead)"},
      {ConfigError(enoent()), "I/O error: " + enoent_text},
      {ConfigError(ConfigError::ParseError{"/home/u/.config/orvane/config.toml", "expected `=`"}),
       "failed to parse config file /home/u/.config/orvane/config.toml: expected `=`"},
      {CaptureError(enoent()), "audio I/O error: " + enoent_text},
      {CaptureError(CaptureError::DeviceNotFound{}),
       "audio device not found — is PulseAudio or PipeWire running? Check it with: pactl info"},
      {CaptureError(CaptureError::StaleRecording{9}), "stale recording found (PID 9 is dead)"},
      {TranscribeError(TranscribeError::ModelNotFound{"Run: pellum setup"}),
       "Transcription model not found. Run: pellum setup"},
      {TranscribeError(TranscribeError::EmptyTranscript{3}), "transcription produced no text (below 3 word minimum)"},
      {TranscribeError(TranscribeError::NothingToTranscribe{NTR::MicrophoneSilent}),
       "nothing to transcribe: no speech was recorded (the microphone sent no sound)"},
      {TranscribeError(TranscribeError::NothingToTranscribe{NTR::TimedOut}),
       "nothing to transcribe: no speech was recorded (the speech engine took too long)"},
      {TranscribeError(TranscribeError::EngineNotAvailable{"sherpa-onnx"}),
       "engine 'sherpa-onnx' not compiled in — rebuild with: cmake -B build -DPELLUM_ENGINE_SHERPA_ONNX=ON && "
       "cmake --build build"},
      {TranscribeError(TranscribeError::ParakeetNotFound{}),
       "parakeet binary not found. Install parakeet.cpp and ensure `parakeet` is in PATH."},
      {TranscribeError(TranscribeError::NativeCaptureStemMixUnavailable{"both stems silent"}),
       "native call capture cannot be transcribed: both stems silent. Pellum could not recover a usable sibling "
       "PCM stem or create its internal mix. The original capture files remain available; retry from Recovery "
       "Center, and if the failure persists share this error at https://github.com/pellum/pellum/discussions."},
      {WatchError(WatchError::MoveError{"/m/done/a.wav", enoent()}),
       "failed to move file to /m/done/a.wav: " + enoent_text},
      {WatchError(WatchError::AlreadyRunning{"/d/watch.pid"}), "another watcher is already running (PID in /d/watch.pid)"},
      {SearchError(SearchError::FrontmatterParseError{"/m/a.md", "bad yaml"}),
       "failed to parse frontmatter in /m/a.md: bad yaml"},
      {SearchError(SearchError::Index{"locked"}), "search index error: locked"},
      {MarkdownError(MarkdownError::AmbiguousSection{"Notes", 2}),
       "ambiguous document: found 2 '## Notes' sections; refusing to operate on an ambiguous file"},
      {TemplateError(TemplateError::InvalidSlug{"/t/x.md", "Stand Up"}),
       "template at /t/x.md has invalid slug 'Stand Up': must be lowercase alphanumeric with hyphens (e.g. "
       "'standup', '1-on-1')"},
      {TemplateError(TemplateError::UnsupportedField{"/t/x.md", "coach"}),
       "template at /t/x.md uses field 'coach' not supported by this Pellum version (introduced in a later phase). "
       "Upgrade Pellum or remove the field."},
      {VaultError(VaultError::NotConfigured{}), "vault not configured — run: pellum vault setup"},
      {VaultError(VaultError::PermissionDenied{"/v"}),
       "permission denied: /v — make sure your user may write to this folder"},
      {VaultError(VaultError::BrokenSymlink{"/v/link", "/gone"}), "broken symlink at /v/link (target: /gone)"},
      {VaultError(VaultError::CopyFailed{"/v/a.md", enoent()}), "vault copy failed for /v/a.md: " + enoent_text},
      {DictationError(DictationError::PermissionBlocked{"Microphone access is blocked."}),
       "Microphone access is blocked."},
      {DictationError(DictationError::AlreadyActive{12}), "dictation already active (PID: 12)"},
      {LiveTranscriptError(LiveTranscriptError::PermissionBlocked{"Blocked by policy."}), "Blocked by policy."},
      {LiveTranscriptError(LiveTranscriptError::NoActiveSession{}), "no live transcript session active"},
      {OrvaneError(enoent()), "I/O error: " + enoent_text},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(ModuleErrors, ModelTruncatedRoundsHalvesToEvenAndQuotesThePath) {
  using MT = TranscribeError::ModelTruncated;
  EXPECT_EQ(TranscribeError(MT{"/m/ggml-small.bin", "small", 140.6, 466.0}).text(),
            "whisper model at /m/ggml-small.bin looks truncated: file is 141 MB but the small model should be at "
            "least 466 MB. A previous download was probably interrupted. Fix: rm '/m/ggml-small.bin' && pellum "
            "setup --model small");
  const std::pair<double, std::string_view> halves[] = {{140.5, "140 MB"}, {141.5, "142 MB"}, {0.5, "0 MB"}};
  for (const auto& [mb, shown] : halves)
    EXPECT_THAT(TranscribeError(MT{"/m", "base", mb, 1}).text(), HasSubstr("file is " + std::string(shown) + " but"));
  // The suggested command stays one safe shell word per argument.
  EXPECT_THAT(TranscribeError(MT{"/m/it's $(x).bin", "my model", 1, 2}).text(),
              testing::EndsWith("Fix: rm '/m/it'\\''s $(x).bin' && pellum setup --model 'my model'"));
}

TEST(ModuleErrors, ResummarizeShowsMarkdownTextUnwrapped) {
  EXPECT_EQ(ResummarizeError(MarkdownError(MarkdownError::ConcurrentModification{})).text(),
            "file changed on disk between staging and swap; rewrite aborted");
  EXPECT_EQ(ResummarizeError(ResummarizeError::TemplateUnavailable{"standup", "missing"}).text(),
            "template 'standup' is unavailable: missing (pass --template to override explicitly)");
  EXPECT_EQ(ResummarizeError(ResummarizeError::ProviderFailed{"openai", "HTTP 401"}).text(),
            "summary provider failed (engine 'openai'): HTTP 401; file left untouched");
}

TEST(ModuleErrors, IoPayloadsAreTheCause) {
  const IoError* cause = nullptr;

  const OrvaneError wrapped = PidError(IoError::from_errno(EACCES));
  cause = wrapped.cause();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->os_code(), EACCES);

  const WatchError move = WatchError::MoveError{"/d", enoent()};
  ASSERT_NE(move.cause(), nullptr);
  EXPECT_EQ(move.cause()->os_code(), ENOENT);

  const ResummarizeError markdown = MarkdownError(enoent());
  ASSERT_NE(markdown.cause(), nullptr);
  EXPECT_EQ(markdown.cause()->kind(), orvane::IoErrorKind::NotFound);

  EXPECT_EQ(OrvaneError(PidError(PidError::NotRecording{})).cause(), nullptr);
  EXPECT_EQ(OrvaneError(LiveTranscriptError(LiveTranscriptError::VoiceActive{})).cause(), nullptr);
  EXPECT_EQ(ConfigError(ConfigError::ParseError{"/c", "m"}).cause(), nullptr);
}

}  // namespace

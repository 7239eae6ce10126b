#include <gtest/gtest.h>

#include "orvane/config/live_sections.hpp"
#include "orvane/config/voice_live_sections.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

// Each text fails to read the section `key` with "message at path".
template <class R>
void expect_read_failures(std::string_view key, std::initializer_list<std::pair<const char*, const char*>> cases) {
  for (const auto& [text, want] : cases) EXPECT_EQ(read_failure<R>(text, key), want) << text;
}

// ---- [voice_live] --------------------------------------------------------------------

const char* const default_voice_live_text =
    "[voice_live]\n"
    "enabled = false\n"
    "provider = \"gemini\"\n"
    "model = \"gemini-3.8-live\"\n"
    "thinking_level = \"medium\"\n"
    "api_key_env = \"GEMINI_API_KEY\"\n"
    "language = \"en-US\"\n"
    "voice_name = \"\"\n"
    "persona = \"\"\n"
    "allow_cloud = false\n"
    "tool_scheduling = \"when_idle\"\n"
    "max_tool_chars = 12000\n"
    "known_people = 200\n"
    "brain_search = true\n"
    "jev_evaluation = false\n"
    "screen_on_request = false\n"
    "clipboard = false\n"
    "text_input = false\n"
    "work_memory = false\n"
    "text_input_apps = [\"org.gnome.TextEditor\", \"org.gnome.Notes\", \"thunderbird\", \"libreoffice-writer\", "
    "\"org.gnome.Epiphany\", \"Google-chrome\", \"firefox\", \"Microsoft-edge\", \"Brave-browser\", "
    "\"Vivaldi-stable\", \"obsidian\", \"notion-app\"]\n"
    "log_sessions = true\n"
    "echo_cancellation = true\n"
    "resume_sessions = true\n"
    "proactive_audio = false\n"
    "speech_start_sensitivity = \"low\"\n"
    "speech_end_sensitivity = \"low\"\n"
    "prep_artifacts = true\n"
    "calendar = true\n"
    "ask_agent = false\n"
    "html_prototypes = false\n"
    "delegate_agent = \"\"\n"
    "delegate_timeout_secs = 120\n"
    "delegate_agent_args = []\n"
    "delegate_cwd = \"\"\n"
    "desktop_control = false\n"
    "desktop_outward = false\n"
    "music = false\n"
    "music_model = \"lyria-3.5\"\n"
    "music_max_secs = 0\n"
    "delegate_writes = false\n"
    "mcp_servers = []\n"
    "screen_settle_ms = 150\n";

TEST(VoiceLiveSection, EmptyTableIsTheDefaultAndSavesEveryKey) {
  auto empty = read_section<VoiceLiveConfig>("[voice_live]\n", "voice_live");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, VoiceLiveConfig{});
  EXPECT_EQ(written(VoiceLiveConfig{}, "voice_live"), default_voice_live_text);
  expect_round_trip(VoiceLiveConfig{}, "voice_live");
}

TEST(VoiceLiveSection, PresentKeysKeepTheirValuesEmptyOnesIncluded) {
  auto r = read_section<VoiceLiveConfig>(
      "[voice_live]\nenabled = true\ntext_input_apps = []\ncommand_rewrite_shortcut = \"\"\nEnabled = false\n",
      "voice_live");
  ASSERT_TRUE(r);
  VoiceLiveConfig want;
  want.enabled = true;
  want.text_input_apps.clear();  // an empty list does not fall back to the defaults
  want.command_rewrite_shortcut = "";
  EXPECT_EQ(*r, want);
  std::string text = written(*r, "voice_live");
  EXPECT_NE(text.find("\nwork_memory = false\ntext_input_apps = []\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntext_input = false\ncommand_rewrite_shortcut = \"\"\nwork_memory"), std::string::npos) << text;
  EXPECT_EQ(text.find("Enabled"), std::string::npos);
}

// A file saved with the macOS default names no application here: exactly that list
// reads as this platform's default; any list the user changed is kept as written.
TEST(VoiceLiveSection, TheMacosDefaultListReadsAsTheLinuxDefault) {
  const std::string macos =
      "[voice_live]\ntext_input_apps = [\"com.apple.TextEdit\", \"com.apple.Notes\", \"com.apple.mail\", "
      "\"com.apple.iWork.Pages\", \"com.apple.Safari\", \"com.google.Chrome\", \"org.mozilla.firefox\", "
      "\"com.microsoft.edgemac\", \"com.brave.Browser\", \"company.thebrowser.Browser\", \"md.obsidian\", "
      "\"notion.id\"]\n";
  auto r = read_section<VoiceLiveConfig>(macos, "voice_live");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text_input_apps, linux_text_input_apps());

  std::string edited = macos;
  edited.replace(edited.find(", \"notion.id\""), 13, "");
  auto kept = read_section<VoiceLiveConfig>(edited, "voice_live");
  ASSERT_TRUE(kept);
  std::vector<std::string> want = macos_text_input_apps();
  want.pop_back();
  EXPECT_EQ(kept->text_input_apps, want);

  auto reordered = read_section<VoiceLiveConfig>(
      "[voice_live]\ntext_input_apps = [\"notion.id\", \"firefox\"]\n", "voice_live");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->text_input_apps, (std::vector<std::string>{"notion.id", "firefox"}));
}

TEST(VoiceLiveSection, McpServerEntries) {
  auto r = read_section<VoiceLiveConfig>(
      "[voice_live]\nscreen_settle_ms = 90\n\n"
      "[[voice_live.mcp_servers]]\nname = \"files\"\n\n"
      "[[voice_live.mcp_servers]]\nname = \"git\"\ncommand = \"mcp-git\"\nargs = [\"--repo\", \"~/src\"]\n"
      "tools = [\"log\"]\nmax_tools = 4\nhost = \"x\"\n\n"
      "[[voice_live.mcp_servers]]\n",
      "voice_live");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mcp_servers, (std::vector<McpServerConfig>{
                                {"files", "", {}, {}, 0}, {"git", "mcp-git", {"--repo", "~/src"}, {"log"}, 4}, {}}));
  std::string text = written(*r, "voice_live");
  EXPECT_EQ(text.find("mcp_servers = "), std::string::npos);
  auto entries = text.find("screen_settle_ms = 90\n\n[[voice_live.mcp_servers]]\n");
  ASSERT_NE(entries, std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("\n\n"
                     "[[voice_live.mcp_servers]]\n"
                     "name = \"files\"\n"
                     "command = \"\"\n"
                     "args = []\n"
                     "tools = []\n"
                     "max_tools = 0\n"
                     "\n"
                     "[[voice_live.mcp_servers]]\n"
                     "name = \"git\"\n"
                     "command = \"mcp-git\"\n"
                     "args = [\"--repo\", \"~/src\"]\n"
                     "tools = [\"log\"]\n"
                     "max_tools = 4\n"
                     "\n"
                     "[[voice_live.mcp_servers]]\n"
                     "name = \"\"\n"
                     "command = \"\"\n"
                     "args = []\n"
                     "tools = []\n"
                     "max_tools = 0\n"))
      << text;
  expect_round_trip(*r, "voice_live");
}

TEST(VoiceLiveSection, ReadErrors) {
  expect_read_failures<VoiceLiveConfig>(
      "voice_live",
      {
          {"voice_live = 1\n", "invalid type: integer `1`, expected struct VoiceLiveConfig at "},
          {"[voice_live]\nmax_tool_chars = -1\n", "invalid value: integer `-1`, expected u64 at max_tool_chars"},
          {"[voice_live]\ndelegate_timeout_secs = \"60\"\n",
           "invalid type: string \"60\", expected u64 at delegate_timeout_secs"},
          {"[voice_live]\nenabled = \"true\"\n", "invalid type: string \"true\", expected a boolean at enabled"},
          {"[voice_live]\ntext_input_apps = [\"a\", 1]\n",
           "invalid type: integer `1`, expected a string at text_input_apps"},
          {"[voice_live]\nmcp_servers = \"git\"\n", "invalid type: string \"git\", expected a sequence at mcp_servers"},
          {"[voice_live]\nmcp_servers = [\"git\"]\n",
           "invalid type: string \"git\", expected struct McpServerConfig at mcp_servers"},
          // A count of machine size.
          {"[[voice_live.mcp_servers]]\nmax_tools = -1\n",
           "invalid value: integer `-1`, expected usize at mcp_servers.max_tools"},
          {"[[voice_live.mcp_servers]]\nmax_tools = 1.0\n",
           "invalid type: floating point `1.0`, expected usize at mcp_servers.max_tools"},
          {"[[voice_live.mcp_servers]]\nargs = \"--repo\"\n",
           "invalid type: string \"--repo\", expected a sequence at mcp_servers.args"},
          {"[voice_live]\nmcp_servers = [[\"git\", 1]]\n",
           "invalid type: integer `1`, expected a string at mcp_servers.command"},
      });
}

TEST(VoiceLiveSection, McpServerEntryWrittenAsAnArray) {
  auto r = read_section<VoiceLiveConfig>(
      "[voice_live]\nmcp_servers = [[\"git\", \"mcp-git\", [\"--repo\"]], [], { name = \"files\" }]\n", "voice_live");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mcp_servers,
            (std::vector<McpServerConfig>{{"git", "mcp-git", {"--repo"}, {}, 0}, {}, {"files", "", {}, {}, 0}}));
}

// ---- [live_transcript] ---------------------------------------------------------------

TEST(LiveTranscriptSection, EmptyTableIsTheDefaultAndSavesEveryKey) {
  for (const char* text : {"[live_transcript]\n", "[live_transcript]\nsave_wave = false\n"}) {
    auto r = read_section<LiveTranscriptConfig>(text, "live_transcript");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, LiveTranscriptConfig{}) << text;
  }
  EXPECT_EQ(written(LiveTranscriptConfig{}, "live_transcript"),
            "[live_transcript]\n"
            "backend = \"inherit\"\n"
            "model = \"\"\n"
            "max_utterance_secs = 30\n"
            "save_wav = true\n"
            "recording_sidecar = true\n"
            "reuse_on_stop = true\n"
            "stop_drain_ms = 4000\n"
            "recording_sidecar_default_migrated = true\n"
            "promote_on_stop = \"process\"\n"
            "shortcut_enabled = false\n"
            "shortcut = \"CmdOrCtrl+Shift+L\"\n");
}

TEST(LiveTranscriptSection, PromoteOnStopForms) {
  const std::pair<const char*, PromoteOnStop> cases[] = {
      {"\"process\"", PromoteOnStop::Process},
      {"\"preserve\"", PromoteOnStop::Preserve},
      {"\"off\"", PromoteOnStop::Off},
      {"{ preserve = {} }", PromoteOnStop::Preserve},
  };
  for (const auto& [form, want] : cases) {
    auto r = read_section<LiveTranscriptConfig>(std::string("[live_transcript]\npromote_on_stop = ") + form + "\n",
                                                "live_transcript");
    ASSERT_TRUE(r) << form;
    EXPECT_EQ(r->promote_on_stop, want) << form;
    expect_round_trip(*r, "live_transcript");
  }
  LiveTranscriptConfig off;
  off.promote_on_stop = PromoteOnStop::Off;
  EXPECT_NE(written(off, "live_transcript").find("\npromote_on_stop = \"off\"\n"), std::string::npos);
}

TEST(LiveTranscriptSection, ReadErrors) {
  expect_read_failures<LiveTranscriptConfig>(
      "live_transcript",
      {
          {"[live_transcript]\npromote_on_stop = \"Process\"\n",
           "unknown variant `Process`, expected one of `process`, `preserve`, `off` at promote_on_stop"},
          {"[live_transcript]\npromote_on_stop = 1\n", "wanted string or table at promote_on_stop"},
          {"[live_transcript]\nmax_utterance_secs = -5\n",
           "invalid value: integer `-5`, expected u64 at max_utterance_secs"},
          {"[live_transcript]\nstop_drain_ms = 4000.0\n",
           "invalid type: floating point `4000.0`, expected u64 at stop_drain_ms"},
          {"[live_transcript]\nmodel = false\n", "invalid type: boolean `false`, expected a string at model"},
      });
}

// ---- [automations] -------------------------------------------------------------------

const char* const default_automations_text =
    "[automations]\n"
    "only_meetings = true\n"
    "min_duration_secs = 120\n"
    "calendar_only = false\n"
    "match_any = []\n"
    "send_restricted = false\n";

TEST(AutomationsSection, EmptyTableIsTheDefaultWithoutAWebhooksKey) {
  for (const char* text : {"[automations]\n", "automations = { webhooks = [] }\n"}) {
    auto r = read_section<AutomationsConfig>(text, "automations");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, AutomationsConfig{}) << text;
  }
  EXPECT_EQ(written(AutomationsConfig{}, "automations"), default_automations_text);
  auto zero = read_section<AutomationsConfig>("[automations]\nmin_duration_secs = 0\n", "automations");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->min_duration_secs, 0u);
}

TEST(AutomationsSection, WebhookEntries) {
  const std::string text = std::string(default_automations_text) +
                           "\n"
                           "[[automations.webhooks]]\n"
                           "id = \"w1\"\n"
                           "name = \"Team\"\n"
                           "url = \"https://hooks.example.com/a\"\n"
                           "enabled = true\n"
                           "\n"
                           "[[automations.webhooks]]\n"
                           "id = \"w2\"\n"
                           "name = \"Archive\"\n"
                           "url = \"https://hooks.example.com/b\"\n"
                           "enabled = false\n"
                           "secret_env = \"ARCHIVE_HOOK_SECRET\"\n";
  // A missing `enabled` reads as enabled; unknown keys are dropped.
  auto r = read_section<AutomationsConfig>(
      "[[automations.webhooks]]\nid = \"w1\"\nname = \"Team\"\nurl = \"https://hooks.example.com/a\"\nsecret = \"x\"\n"
      "[[automations.webhooks]]\nsecret_env = \"ARCHIVE_HOOK_SECRET\"\nenabled = false\n"
      "url = \"https://hooks.example.com/b\"\nname = \"Archive\"\nid = \"w2\"\n",
      "automations");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->webhooks, (std::vector<WebhookConfig>{
                             {"w1", "Team", "https://hooks.example.com/a", true, std::nullopt},
                             {"w2", "Archive", "https://hooks.example.com/b", false, "ARCHIVE_HOOK_SECRET"},
                         }));
  EXPECT_EQ(written(*r, "automations"), text);
  auto inline_form = read_section<AutomationsConfig>(
      "automations = { webhooks = [{ id = \"w1\", name = \"Team\", url = \"https://hooks.example.com/a\" }, "
      "{ id = \"w2\", name = \"Archive\", url = \"https://hooks.example.com/b\", enabled = false, "
      "secret_env = \"ARCHIVE_HOOK_SECRET\" }] }\n",
      "automations");
  ASSERT_TRUE(inline_form);
  EXPECT_EQ(*inline_form, *r);
}

TEST(AutomationsSection, ReadErrors) {
  expect_read_failures<AutomationsConfig>(
      "automations",
      {
          // The first absent required key, in the order id, name, url.
          {"[[automations.webhooks]]\nurl = \"u\"\n", "missing field `id` at webhooks"},
          {"[[automations.webhooks]]\nname = \"n\"\n", "missing field `id` at webhooks"},
          {"[[automations.webhooks]]\nid = \"w\"\nenabled = true\n", "missing field `name` at webhooks"},
          {"[[automations.webhooks]]\nid = \"w\"\nname = \"n\"\n", "missing field `url` at webhooks"},
          {"[[automations.webhooks]]\nid = \"w\"\nname = \"n\"\nurl = \"u\"\nenabled = \"no\"\n",
           "invalid type: string \"no\", expected a boolean at webhooks.enabled"},
          {"[automations]\nmin_duration_secs = -1\n", "invalid value: integer `-1`, expected u64 at min_duration_secs"},
          {"[automations]\nmatch_any = \"standup\"\n",
           "invalid type: string \"standup\", expected a sequence at match_any"},
          {"automations = []\n", "invalid type: sequence, expected struct AutomationsConfig at "},
          {"[automations]\nwebhooks = [\"w1\"]\n", "invalid type: string \"w1\", expected struct WebhookConfig at webhooks"},
          // Written as an array, an entry needs its first three elements.
          {"[automations]\nwebhooks = [[\"w1\", \"Team\"]]\n",
           "invalid length 2, expected struct WebhookConfig with 5 elements at webhooks"},
          {"[automations]\nwebhooks = [[]]\n",
           "invalid length 0, expected struct WebhookConfig with 5 elements at webhooks"},
          {"[automations]\nwebhooks = [[\"w1\", \"Team\", \"https://a\", \"yes\"]]\n",
           "invalid type: string \"yes\", expected a boolean at webhooks.enabled"},
      });
}

TEST(AutomationsSection, WebhookEntriesWrittenAsArrays) {
  auto r = read_section<AutomationsConfig>(
      "[automations]\nwebhooks = [[\"w1\", \"Team\", \"https://hooks.example.com/a\"], "
      "[\"w2\", \"Archive\", \"https://hooks.example.com/b\", false, \"ARCHIVE_HOOK_SECRET\"]]\n",
      "automations");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->webhooks, (std::vector<WebhookConfig>{
                             {"w1", "Team", "https://hooks.example.com/a", true, std::nullopt},
                             {"w2", "Archive", "https://hooks.example.com/b", false, "ARCHIVE_HOOK_SECRET"},
                         }));
}

TEST(AutomationsSection, WebhookIdsThatMayNameASecretFile) {
  const std::pair<std::string, bool> cases[] = {
      {"team-hook_1", true},
      {std::string(64, 'a'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"../hook", false},
      {"a/b", false},
      {"hook.secret", false},
      {"hook id", false},
      {"h\xc3\xa9", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(webhook_id_is_valid(id), want) << id;
}

}  // namespace
}  // namespace orvane::config

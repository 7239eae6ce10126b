#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/config/path_settings.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {
// A failure shows the setting, not its bytes.
void PrintTo(const PathSetting& setting, std::ostream* os) { *os << setting.key << " = \"" << setting.value << "\""; }
}  // namespace orvane::config

namespace orvane {
namespace {

using test_support::ScopedEnv;

std::string read_error_text(std::string_view text) {
  auto r = config::parse_document(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : config::schema::render_error(text, r.error());
}

// The settings text that gives the path key `key` ("section.key", "key" or "key[]" for
// a list) the value `value`.
std::string setting_text(std::string key, const std::string& value) {
  const bool list = key.ends_with("[]");
  if (list) key.resize(key.size() - 2);
  const std::string written = list ? "[\"" + value + "\"]" : "\"" + value + "\"";
  const auto dot = key.rfind('.');
  if (dot == std::string::npos) return key + " = " + written + "\n";
  return "[" + key.substr(0, dot) + "]\n" + key.substr(dot + 1) + " = " + written + "\n";
}

// Every path key the schema declares: "~/" is the home, and a relative value is the one
// the settings' check names (a string kept as text included: sherpa_model_dir,
// destination_file), so a path key added later is held without being named here.
TEST(ConfigDocument, EveryPathSettingExpandsTheHomeAndIsNamedWhenRelative) {
  ScopedEnv home("HOME", "/home/ada");
  const std::vector<std::string> keys = config::path_setting_keys();
  for (const char* known : {"output_dir", "transcription.model_path", "transcription.sherpa_model_dir",
                            "knowledge.path", "dictation.destination_file", "security.allowed_audio_dirs[]"})
    EXPECT_TRUE(std::ranges::find(keys, known) != keys.end()) << known << " is not declared as a path";
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string dotted = key.ends_with("[]") ? key.substr(0, key.size() - 2) + "[0]" : key;
    auto homed = config::parse_document(setting_text(key, "~/kept/here"));
    ASSERT_TRUE(homed) << homed.error().message;
    const auto settings = config::path_settings(*homed);
    const auto found = std::ranges::find(settings, dotted, &config::PathSetting::key);
    ASSERT_NE(found, settings.end());
    EXPECT_EQ(found->value, "/home/ada/kept/here");
    EXPECT_EQ(config::relative_path_setting(*homed), std::nullopt);

    auto relative = config::parse_document(setting_text(key, "kept/here"));
    ASSERT_TRUE(relative) << relative.error().message;
    EXPECT_EQ(config::relative_path_setting(*relative), (config::PathSetting{dotted, "kept/here"}));
  }
}

TEST(ConfigDocument, DefaultWritesEverySectionAndReadsBackEqual) {
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv data("ORVANE_DATA_DIR", std::nullopt);
  auto text = config::write_document(config::Config{});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("output_dir = \"/home/ada/meetings\"\n\n[transcription]\n")) << *text;
  EXPECT_NE(text->find("\n[hooks]\n"), std::string::npos);
  EXPECT_TRUE(text->ends_with("\n")) << *text;
  // Sections in record order.
  std::size_t at = 0;
  for (const auto& f : config::Config::toml_schema().fields) {
    if (f.key == "output_dir") continue;
    auto header = text->find("[" + std::string(f.key), at);
    ASSERT_NE(header, std::string::npos) << f.key;
    at = header;
  }
  auto back = config::parse_document(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, config::Config{});
}

TEST(ConfigDocument, EmptyAndSparseDocuments) {
  EXPECT_EQ(*config::parse_document(""), config::Config{});
  auto only = config::parse_document("output_dir = \"/data/notes\"\n");
  ASSERT_TRUE(only);
  config::Config want;
  want.output_dir = "/data/notes";
  EXPECT_EQ(*only, want);
  // Unknown keys, and a differently cased root key, are skipped.
  auto unknown = config::parse_document("colour = \"blue\"\nOutput_Dir = \"/x\"\n[transcription]\nfoo = 1\n");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, config::Config{});
  EXPECT_EQ(config::write_document(*unknown)->find("colour"), std::string::npos);
}

TEST(ConfigDocument, TableFormsAreTheSameTable) {
  for (const char* text : {"[privacy]\nhide_from_screen_share = false\n", "privacy = { hide_from_screen_share = false }\n",
                           "privacy.hide_from_screen_share = false\n"}) {
    auto r = config::parse_document(text);
    ASSERT_TRUE(r) << text;
    EXPECT_FALSE(r->privacy.hide_from_screen_share) << text;
  }
}

TEST(ConfigDocument, ReadErrorsArePositioned) {
  EXPECT_EQ(read_error_text("privacy = 5\n"),
            "TOML parse error at line 1, column 11\n"
            "  |\n"
            "1 | privacy = 5\n"
            "  |           ^\n"
            "invalid type: integer `5`, expected struct PrivacyConfig");
  EXPECT_EQ(read_error_text("\n\noutput_dir = 5\n").substr(0, 38), "TOML parse error at line 3, column 14\n");
  EXPECT_TRUE(read_error_text("output_dir = 5\n").ends_with("invalid type: integer `5`, expected path string"));
  EXPECT_TRUE(read_error_text("[recording]\nsilence_threshold = 4294967296\n")
                  .ends_with("                    ^^^^^^^^^^\n"
                             "invalid value: integer `4294967296`, expected u32"));
  // A multi-digit line number widens the gutter.
  std::string far(9, '\n');
  EXPECT_EQ(read_error_text(far + "ui = \"x\"\n"),
            "TOML parse error at line 10, column 6\n"
            "   |\n"
            "10 | ui = \"x\"\n"
            "   |      ^^^\n"
            "invalid type: string \"x\", expected struct UiConfig");
}

TEST(ConfigDocument, MalformedHeadersAreErrors) {
  for (const char* text : {"[.a]\n", "[a.]\n", "[]\n", "[[a]\n", "a = [\n"}) {
    EXPECT_FALSE(config::parse_document(text)) << text;
  }
}

TEST(ConfigDocument, ErrorWithoutPositionNamesTheKeyPath) {
  config::schema::ReadError e{"invalid type: sequence, expected a string", {"recording", "device"}, std::nullopt};
  EXPECT_EQ(config::schema::render_error("", e), "invalid type: sequence, expected a string\nin `recording.device`");
}

TEST(ConfigDocument, FirstFailingKeyInDocumentOrder) {
  // toml++ keeps keys sorted; the reader must still report the first one in the text.
  auto r = config::parse_document("[recording]\nsilence_threshold = -1\ncapture_backend = 5\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, (std::vector<std::string>{"recording", "silence_threshold"}));
  auto r2 = config::parse_document("[recording]\ncapture_backend = 5\nsilence_threshold = -1\n");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().path, (std::vector<std::string>{"recording", "capture_backend"}));
}

TEST(ConfigDocument, NonUtf8PathCannotBeWritten) {
  config::Config c;
  c.output_dir = std::string("/tmp/\xff");
  auto text = config::write_document(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(ConfigDocument, FloatForms) {
  using config::schema::double_text;
  using config::schema::float_text;
  EXPECT_EQ(float_text(0.65f), "0.65");
  EXPECT_EQ(float_text(2.0f), "2.0");
  EXPECT_EQ(float_text(0.0f), "0.0");
  EXPECT_EQ(float_text(-0.0f), "-0.0");
  EXPECT_EQ(double_text(1.5), "1.5");
  EXPECT_EQ(double_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(double_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(double_text(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(double_text(-std::numeric_limits<double>::quiet_NaN()), "-nan");
  EXPECT_EQ(double_text(1e300), "1e+300");
}

TEST(ConfigDocument, StringQuotingReadsBack) {
  config::Config c;
  c.recording.device = std::string("quote \" back\\slash\ttab\nnew \x01 \x7f é");
  auto text = config::write_document(c);
  ASSERT_TRUE(text);
  auto back = config::parse_document(*text);
  ASSERT_TRUE(back) << *text;
  EXPECT_EQ(back->recording.device, c.recording.device);
}

}  // namespace
}  // namespace orvane

// The interface language as the settings page reads and changes it, and setting an
// unreadable settings file aside.
#include "orvane/desktop_setup/ui_language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_setup::commands::ui_language_test {
namespace {

namespace fs = std::filesystem;
using base::i18n::UiLocale;
using test_support::ScopedEnv;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

struct Home {
  TempDir dir;
  fs::path config_path = dir.path() / "config.toml";
  int relabels = 0;
  int calendar_drops = 0;
  std::vector<std::string> told;
  ScopedEnv lang{"ORVANE_LANG", std::nullopt};
  UiLanguageServices services{std::make_shared<const desktop_state::Settings>(config_path), [this] { ++relabels; },
                              [this] { ++calendar_drops; },
                              [this](std::string_view code) { told.emplace_back(code); }};

  ~Home() { base::i18n::set_locale(UiLocale::En); }
};

TEST(UiLanguage, ReadsTheStoredLanguage) {
  struct Case {
    const char* stored;
    const char* lang;  // ORVANE_LANG, or null
    const char* code;
  };
  const Case cases[] = {
      {"auto", nullptr, "en"},   {"AUTO", nullptr, "en"},  {"zh-CN", nullptr, "zh-CN"}, {"pt-BR", nullptr, "pt-BR"},
      {"zh-CN", "pt_BR", "pt-BR"}, {"auto", "zh_TW", "zh-CN"}, {"fr", nullptr, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.stored, c.lang ? c.lang : "-"));
    Home h;
    ScopedEnv lang("ORVANE_LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    write_text(h.config_path, fmt::format("[ui]\nlanguage = \"{}\"\n", c.stored));
    EXPECT_EQ(get_ui_language(desktop_state::Settings(h.config_path)), c.code);
  }
}

TEST(UiLanguage, SetsAcceptedValuesOnlyAndRelabelsTheTrayAndTheWindows) {
  Home h;
  EXPECT_EQ(set_ui_language(h.services, "pt-BR"), "pt-BR");
  EXPECT_EQ(base::i18n::current_locale(), UiLocale::PtBr);
  EXPECT_EQ(h.relabels, 1);
  EXPECT_EQ(h.told, std::vector<std::string>{"pt-BR"});
  EXPECT_EQ(config::Config::load_strict_from(h.config_path)->ui.language, "pt-BR");
  EXPECT_EQ(set_ui_language(h.services, "auto"), "en");
  EXPECT_EQ(base::i18n::current_locale(), UiLocale::En);

  for (const char* refused : {"fr", "Auto", "zh-cn", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(set_ui_language(h.services, refused).error().text(), fmt::format("Unsupported language: {}", refused));
  }
  EXPECT_EQ(config::Config::load_strict_from(h.config_path)->ui.language, "auto");
  EXPECT_EQ(h.relabels, 2);
  // The windows are told the code the language resolves to, and nothing on a refusal.
  EXPECT_EQ(h.told, (std::vector<std::string>{"pt-BR", "en"}));

  // A file that does not load is left as it is.
  const std::string broken = "[ui]\nlanguage = \"en\"\nlanguage = \"zh-CN\"\n";
  write_text(h.config_path, broken);
  EXPECT_FALSE(set_ui_language(h.services, "zh-CN"));
  EXPECT_EQ(read_text(h.config_path), broken);
  EXPECT_EQ(base::i18n::current_locale(), UiLocale::En);
  EXPECT_EQ(h.told.size(), 2u);
}

TEST(ConfigResetInvalid, SetsTheBrokenFileAsideSoTheDefaultsLoad) {
  Home h;
  const std::string broken = "[ui\nlanguage = \"pt-BR\"\n";
  write_text(h.config_path, broken);
  ASSERT_TRUE(config_reset_invalid(h.services));
  EXPECT_EQ(h.calendar_drops, 1);
  EXPECT_FALSE(fs::exists(h.config_path));
  // The old text is kept beside it.
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(h.dir.path())) kept = kept || read_text(entry.path()) == broken;
  EXPECT_TRUE(kept);
  EXPECT_EQ(set_ui_language(h.services, "zh-CN"), "zh-CN");
}

}  // namespace
}  // namespace orvane::desktop_setup::commands::ui_language_test

#include "orvane/base/i18n.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace {

using orvane::base::i18n::UiLocale;

using orvane::test_support::ScopedEnv;

// The platform's preferred language comes from these, in this order.
struct ScopedLanguage {
  explicit ScopedLanguage(std::optional<std::string> lang)
      : language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
        lang_("LANG", std::move(lang)) {}
  ScopedEnv language, all, messages, lang_;
};

struct ResolveCase {
  std::optional<std::string> orvane_lang;
  std::optional<std::string> platform;
  std::string configured;
  UiLocale expected;
};

TEST(ResolveLocale, EnvironmentThenSettingThenPlatform) {
  const ResolveCase cases[] = {
      {"pt-BR", std::nullopt, "zh-CN", UiLocale::PtBr},
      {"", std::nullopt, "zh-CN", UiLocale::ZhCn},
      {std::nullopt, std::nullopt, "", UiLocale::En},
      {"\xFF\xFEzh", std::nullopt, "pt", UiLocale::PtBr},  // not UTF-8: the setting decides
      {std::nullopt, "pt_BR.UTF-8", "AUTO", UiLocale::PtBr},
      {std::nullopt, "zh_CN.UTF-8", "auto", UiLocale::ZhCn},
      {std::nullopt, "C", "auto", UiLocale::En},
      {std::nullopt, std::nullopt, "auto", UiLocale::En},
      {"auto", "zh_TW.UTF-8", "en", UiLocale::ZhCn},
      {std::nullopt, "zh_CN.UTF-8", "automatic", UiLocale::En},
      {std::nullopt, std::nullopt, "Pt", UiLocale::PtBr},
      {std::nullopt, std::nullopt, "p", UiLocale::En},
      {std::nullopt, std::nullopt, "ZH-Hant-TW", UiLocale::ZhCn},
      {std::nullopt, std::nullopt, "pt-PT", UiLocale::PtBr},
      {std::nullopt, std::nullopt, "en-US", UiLocale::En},
      {std::nullopt, std::nullopt, "中文", UiLocale::En},
  };
  for (const ResolveCase& c : cases) {
    ScopedEnv env("ORVANE_LANG", c.orvane_lang);
    ScopedLanguage platform(c.platform);
    EXPECT_EQ(orvane::base::i18n::resolve_locale(c.configured), c.expected)
        << "ORVANE_LANG=" << c.orvane_lang.value_or("(unset)") << " platform=" << c.platform.value_or("(none)")
        << " configured=" << c.configured;
  }
}

// Sets the process-wide locale for one test and puts English back.
class Translate : public testing::Test {
 protected:
  ~Translate() override { orvane::base::i18n::set_locale(UiLocale::En); }
};

const char* const all_keys[] = {
    "Open Orvane",
    "Start Recording",
    "Quick Thought",
    "Sensitive Meeting",
    "Stop Recording",
    "Stop Live Transcript",
    "Stop Dictation",
    "Mute My Mic (Recording Only)",
    "Mute My Mic (Recording Only) ✓",
    "Add Note...",
    "Add Note…",
    "Add Note",
    "Archive Meeting",
    "Open Meetings Folder",
    "Copy Latest Summary",
    "Copy Latest Transcript",
    "Hide from Screen Share",
    "Hide from Screen Share ✓",
    "Check for Updates",
    "Check for Updates…",
    "Quit Orvane",
    "Orvane — Recording...",
    "Orvane — Live Transcribing...",
    "Orvane — Dictating...",
    "Voice",
    "Voice ✓",
    "Close Voice",
    "Orvane — Voice Session...",
    "About Orvane",
    "What's New…",
    "What’s New…",
    "Settings…",
    "File",
    "Edit",
    "View",
    "Window",
    "Help",
    "Bring All to Front",
    "Orvane Website",
    "Release Notes",
    "Get Help / Discussions",
    "Pellum Website",
    "What’s New in Pellum",
    "Get Help…",
    "Recording disclosure",
    "Recording blocked",
    "Recording",
    "Pellum is recording. Audio stays on this computer.",
    "Close",
    "Dictation",
    "Sensitive meeting saved",
    "Updates",
    "Orvane is up to date.",
    "Meetings",
    "Upcoming Meeting",
    "Orvane Palette",
    "Orvane command palette",
};

TEST_F(Translate, EnglishReturnsTheSameTextWithoutCopying) {
  orvane::base::i18n::set_locale(UiLocale::En);
  for (std::string_view key : all_keys) EXPECT_EQ(orvane::base::i18n::tr(key).data(), key.data());
}

TEST_F(Translate, BothCataloguesTranslateEveryKey) {
  for (UiLocale locale : {UiLocale::PtBr, UiLocale::ZhCn}) {
    orvane::base::i18n::set_locale(locale);
    for (std::string_view key : all_keys) EXPECT_NE(orvane::base::i18n::tr(key), key) << key;
  }
}

struct TrCase {
  UiLocale locale;
  std::string_view key;
  std::string_view shown;
};

TEST_F(Translate, KnownRowsAndNearDuplicates) {
  const TrCase cases[] = {
      {UiLocale::PtBr, "Start Recording", "Iniciar gravação"},
      {UiLocale::PtBr, "Open Orvane", "Abrir o Orvane"},
      {UiLocale::PtBr, "Add Note...", "Adicionar nota..."},
      {UiLocale::PtBr, "Orvane is up to date.", "O Orvane está atualizado."},
      {UiLocale::PtBr, "What's New…", "Novidades…"},
      {UiLocale::PtBr, "What’s New…", "Novidades…"},
      {UiLocale::ZhCn, "Mute My Mic (Recording Only) ✓", "静音麦克风（仅录音） ✓"},
      {UiLocale::ZhCn, "Add Note...", "添加笔记…"},
      {UiLocale::ZhCn, "Orvane — Recording...", "Orvane — 录音中…"},
      {UiLocale::ZhCn, "What's New…", "新功能…"},
      {UiLocale::ZhCn, "What’s New…", "新功能…"},
      {UiLocale::ZhCn, "Orvane command palette", "Orvane 命令面板"},
      // Not keys: a small r, three dots instead of an ellipsis.
      {UiLocale::PtBr, "Start recording", "Start recording"},
      {UiLocale::ZhCn, "Settings...", "Settings..."},
  };
  for (const TrCase& c : cases) {
    orvane::base::i18n::set_locale(c.locale);
    EXPECT_EQ(orvane::base::i18n::tr(c.key), c.shown) << c.key;
  }
}

TEST_F(Translate, ConcurrentFirstUseSeesOneCatalogue) {
  orvane::base::i18n::set_locale(UiLocale::ZhCn);
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = orvane::base::i18n::tr("Help"); });
  for (auto& t : threads) t.join();
  EXPECT_THAT(results, testing::Each(std::string("帮助")));
}

TEST(ParseCatalog, AnythingButAnObjectOfStringsIsEmpty) {
  EXPECT_EQ(orvane::base::i18n::parse_catalog("pt-BR", R"({"File":"Arquivo"})").at("File"), "Arquivo");
  for (std::string_view bad : {"{", "[]", R"({"File":1})", ""}) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(orvane::base::i18n::parse_catalog("zh-CN", bad).empty()) << bad;
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_THAT(trace, testing::HasSubstr("failed to parse i18n catalog; falling back to English"));
    EXPECT_THAT(trace, testing::HasSubstr("zh-CN"));
  }
}

}  // namespace

// Start-up's own choices, called in-process: the interface locale it takes from the
// settings.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/i18n.hpp"
#include "started_app.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ScopedEnv;

TEST(InterfaceLocale, AutoIsEnglishUnlessOrvaneLangSaysOtherwise) {
  orvane::test_support::TempDir dir;
  const fs::path config = dir / "config.toml";
  struct Case {
    std::string language;
    std::optional<std::string> orvane_lang;
    base::i18n::UiLocale locale;
  };
  const std::vector<Case> cases = {
      {"AUTO", std::nullopt, base::i18n::UiLocale::En},
      {"auto", "pt-BR", base::i18n::UiLocale::PtBr},
      {"zh-CN", std::nullopt, base::i18n::UiLocale::ZhCn},
      {"pt-BR", "en", base::i18n::UiLocale::En},
  };
  // "auto" must not ask the platform, whatever its language.
  const ScopedEnv lang("LANG", "pt_BR.UTF-8");
  for (const Case& c : cases) {
    std::ofstream(config) << "[ui]\nlanguage = \"" << c.language << "\"\n";
    const ScopedEnv forced("ORVANE_LANG", c.orvane_lang);
    base::i18n::set_locale(base::i18n::UiLocale::ZhCn == c.locale ? base::i18n::UiLocale::En
                                                                  : base::i18n::UiLocale::ZhCn);
    resolve_interface_locale(config);
    EXPECT_EQ(base::i18n::current_locale(), c.locale) << c.language;
  }
}

}  // namespace
}  // namespace orvane::desktop_app

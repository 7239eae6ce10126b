// The pages' catalogs read on the native side: their data form, and a look-up that
// answers what the pages' runtime answers.
#include "orvane/base/page_catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvane::base::i18n::page_catalog_test {
namespace {

// The form of a locale file: a comment, the assignment, families of strings under
// comments, patterns with escapes, trailing commas.
constexpr std::string_view script = R"js(// A catalog. Data only.
(globalThis.__ORVANE_I18N = globalThis.__ORVANE_I18N || {})["pt-BR"] = {
  strings: {
    // --- one family ---
    "Your notes are ready.": "Suas notas estão prontas.",
    "Hide sidebar (Ctrl+\\)": "Ocultar barra lateral (Ctrl+\\)",
    "Quote \"this\"": "Cite \"isto\"",
    "Try again from the tray menu.": "Tente de novo pelo menu da bandeja.",
  },
  patterns: [
    { re: "^(\\d+) min left$", to: "faltam $1 min" },
    { re: "^Recording (.+)$", to: "Gravando $1" },
    { re: "^Couldn’t start: (.+)$", to: "Não foi possível começar: $1" },
    { re: "^(unclosed$", to: "left out" },
    { re: "^Show (.+) in the file manager$", to: "Mostrar $1 no gerenciador de arquivos" },
  ],
};
)js";

TEST(PageCatalog, ReadsStringsAndPatternsAndLeavesOutAPatternThatDoesNotCompile) {
  const PageCatalog catalog = parse_page_catalog("pt-BR", script);
  EXPECT_EQ(catalog.strings.size(), 4u);
  EXPECT_EQ(catalog.strings.at("Hide sidebar (Ctrl+\\)"), "Ocultar barra lateral (Ctrl+\\)");
  EXPECT_EQ(catalog.strings.at("Quote \"this\""), "Cite \"isto\"");
  EXPECT_EQ(catalog.patterns.size(), 4u);
}

TEST(PageCatalog, TranslatesAsThePagesDo) {
  const PageCatalog catalog = parse_page_catalog("pt-BR", script);
  struct Case {
    const char* english;
    const char* shown;
  };
  const Case cases[] = {
      {"Your notes are ready.", "Suas notas estão prontas."},
      // Blanks around and inside count as the pages count them.
      {"  Your notes  are\nready. ", "Suas notas estão prontas."},
      {"25 min left", "faltam 25 min"},
      {"Show ~/.pellum/meetings in the file manager", "Mostrar ~/.pellum/meetings no gerenciador de arquivos"},
      // A variable part that is a sentence of the catalog is translated; a name is not.
      {"Couldn’t start: Try again from the tray menu.", "Não foi possível começar: Tente de novo pelo menu da bandeja."},
      {"Recording Zoom", "Gravando Zoom"},
      {"Recording Try again from the tray menu.", "Gravando Tente de novo pelo menu da bandeja."},
      // A whole sentence there that the catalog lacks is a text of its own: the whole text
      // stays English, never the pattern's words around it; a name of several words stays
      // as written inside the translation.
      {"Recording in your meetings, kept on this computer.", "Recording in your meetings, kept on this computer."},
      {"Couldn’t start: the device went away!", "Couldn’t start: the device went away!"},
      {"Couldn’t start: busy", "Não foi possível começar: busy"},
      {"Recording Ana Maria Souza", "Gravando Ana Maria Souza"},
      // No entry: the text as it came.
      {"Something else\nentirely", "Something else\nentirely"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_translation(catalog, c.english), c.shown) << c.english;
}

TEST(PageCatalog, TextThatIsNotTheDataIsAnEmptyCatalog) {
  for (std::string_view bad : {std::string_view(""), std::string_view("strings: { \"a\": 1 }"),
                               std::string_view("strings: { \"a\": \"b\" } patterns: [ { re: \"x\" } ]"),
                               std::string_view("strings: { \"a\": \"b\"")}) {
    const PageCatalog catalog = parse_page_catalog("zh-CN", bad);
    EXPECT_TRUE(catalog.strings.empty() && catalog.patterns.empty()) << bad;
  }
}

}  // namespace
}  // namespace orvane::base::i18n::page_catalog_test

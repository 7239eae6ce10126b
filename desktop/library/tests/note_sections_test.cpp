// A note's sections as a table of bodies: what opens a section, what belongs to none,
// and when the headings are shown in the note's own language.
#include "orvane/desktop_library/note_sections.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_library::commands {
namespace {

using S = NoteSection;

TEST(NoteSections, HeadingsOpenSectionsAndTheNotesLanguageNamesThem) {
  const struct {
    const char* name;
    std::string_view markdown;
    std::vector<S> sections;
  } cases[] = {
      {"nothing", "", {}},
      {"text before the first heading is in no section", "intro\n\n## Summary\n\n Shipped it. \n\n",
       {{"Summary", "Summary", "Shipped it."}}},
      {"a deeper heading stays in its section", "## Notes\n### Detail\nline\n## Summary\n",
       {{"Notes", "Notes", "### Detail\nline"}, {"Summary", "Summary", ""}}},
      {"carriage returns end lines and headings are trimmed", "##   Action Items  \r\n- a\r\n- b\r\n",
       {{"Action Items", "Action Items", "- a\n- b"}}},
      {"no space after the marks is no heading", "##Summary\n## \ntext\n", {{"", "", "text"}}},
      {"a heading inside a code block opens no section", "## Notes\n```\n## not a heading\n```\nafter\n",
       {{"Notes", "Notes", "```\n## not a heading\n```\nafter"}}},
      {"a French note shows French headings",
       "## Summary\n\nNous avons décidé que le lancement est pour la semaine prochaine et que les tests sont "
       "terminés.\n\n## Action Items\n\n- Marie: envoyer le plan\n",
       {{"Summary", "Résumé",
         "Nous avons décidé que le lancement est pour la semaine prochaine et que les tests sont terminés."},
        {"Action Items", "Actions", "- Marie: envoyer le plan"}}},
      {"the transcript does not decide the language",
       "## Summary\n\nWe agreed the launch is next week and that the tests are done.\n\n## Transcript\n\n"
       "Nous avons décidé que le lancement est pour la semaine prochaine et que les tests sont terminés.\n",
       {{"Summary", "Summary", "We agreed the launch is next week and that the tests are done."},
        {"Transcript", "Transcript",
         "Nous avons décidé que le lancement est pour la semaine prochaine et que les tests sont terminés."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(localized_headings(c.markdown), c.sections) << c.name;
}

}  // namespace
}  // namespace orvane::desktop_library::commands

#include <gtest/gtest.h>

#include "orvane/notes/templates.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::notes::templates {
namespace {

std::string problem(std::string_view text) {
  auto t = Template::from_str(text, TemplateSource::User, std::nullopt, "/t/x.md");
  return t ? "ok" : t.error().text();
}

std::string with_sections(const std::string& sections) {
  return "---\nname: X\nslug: x\nversion: 1.0.0\nsections:\n" + sections + "---\nbody\n";
}

TEST(Templates, BuiltinsParseAndBuildTheirBlocks) {
  for (const char* slug : {"meeting", "standup", "1-on-1", "customer-call", "voice-memo", "interview"}) {
    auto t = load_bundled(slug);
    ASSERT_TRUE(t) << slug << ": " << t.error().text();
    EXPECT_EQ(t->frontmatter.slug, slug);
    EXPECT_EQ(t->source, TemplateSource::Builtin);
  }
  const auto call = load_bundled("customer-call");
  EXPECT_EQ(*sections_prompt_block(&*call, "es"),
            "TEMPLATE \"Customer call\": fill in this template. Organize KEY POINTS under these \"### \" headings, in "
            "this order, with exactly these titles:\n"
            "### Metas (bullets). What the customer wants to achieve and the problem behind it, as they described it.\n"
            "### T\u00e9rminos (one bullet per row, cells separated by \" | \" in this order: Term | What was said | "
            "Status). Commercial terms that came up (price, volume, contract length, payment, timeline, scope), each "
            "as said, and whether it was agreed or only proposed.\n"
            "### Riesgos (bullets). Objections, concerns, competitors, blockers or anything that could stop the deal, "
            "and who raised it.\n"
            "If the meeting gave no information for a section, leave that section out completely: no heading, no "
            "\"None\", no placeholder. Never invent content to fill a section. Something important that fits no "
            "section goes under one more specific \"### \" topic after the template's sections. DECISIONS, ACTION "
            "ITEMS and OPEN QUESTIONS keep their own sections; do not copy them into a template section.");
  const auto standup = load_bundled("standup");
  EXPECT_FALSE(sections_prompt_block(&*standup, "en"));
  EXPECT_EQ(compose_additional_instructions("P", &*standup),
            "P\n\nADDITIONAL INSTRUCTIONS (from template \"Engineering Standup\"):\nBe concise. Blockers are the "
            "priority section. When summarizing ACTION ITEMS,\nprefer the engineering team's owners and call out "
            "cross-team dependencies\nexplicitly so handoffs do not get buried in DECISIONS.");
  const auto plain = load_bundled("meeting");
  EXPECT_EQ(compose_additional_instructions("P", &*plain), "P");
  EXPECT_EQ(load_bundled("Standup").error().text(), "template not found: Standup");
}

TEST(Templates, ValidationMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"no front matter", "invalid template at /t/x.md: missing YAML frontmatter (file must start with '---')"},
      {"---\nname: X\n", "invalid template at /t/x.md: missing YAML frontmatter (file must start with '---')"},
      {"---\n---\nbody", "invalid template at /t/x.md: missing YAML frontmatter (file must start with '---')"},
      {"---\nname: X\nslug: x\nversion: 1.0.0\ntriggers: [a]\n---\n",
       "template at /t/x.md uses field 'triggers' not supported by this Pellum version (introduced in a later phase). "
       "Upgrade Pellum or remove the field."},
      {"---\nname: X\nslug: a_b\nversion: 1.0.0\n---\n",
       "template at /t/x.md has invalid slug 'a_b': must be lowercase alphanumeric with hyphens (e.g. 'standup', "
       "'1-on-1')"},
      {"---\nname: X\nslug: x\nversion: 1.0\n---\n",
       "template at /t/x.md has invalid version '1.0': must be semver (e.g. '1.0.0')"},
      {with_sections("  - title: Goals\n  - title: ' goals '\n"), "invalid template at /t/x.md: section \" goals \" appears twice"},
      {with_sections("  - title: '#Goals'\n"),
       "invalid template at /t/x.md: section title \"#Goals\" must be one line of 1-80 characters, without '#'"},
      {with_sections("  - title: T\n    format: table\n    columns: [a]\n"),
       "invalid template at /t/x.md: table section \"T\" needs 2-6 named columns without '|'"},
      {with_sections("  - title: T\n    instruction: '" + std::string(401, 'i') + "'\n"),
       "invalid template at /t/x.md: instruction of section \"T\" is longer than 400 characters"},
      {with_sections("  - title: T\n    format: list\n    columns: [a]\n    titles: { es: 'G#1' }\n"), "ok"},
      {with_sections("  - title: '" + std::string(80, 't') + "'\n"), "ok"},
  };
  for (const auto& [text, expect] : cases) EXPECT_EQ(problem(text), expect) << text;
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "  - title: S" + std::to_string(i) + "\n";
  EXPECT_EQ(problem(with_sections(thirteen)), "invalid template at /t/x.md: too many sections (13); at most 12");
  for (const char* slug : {"standup", "1-on-1", "a--b", "2024"}) EXPECT_TRUE(valid_slug(slug)) << slug;
  for (const char* slug : {"", "-a", "a-", "Standup", "a b"}) EXPECT_FALSE(valid_slug(slug)) << slug;
}

TEST(Templates, TitlesForLanguages) {
  note::markdown::TemplateSection section;
  section.title = "Goals";
  section.titles = {{"pt", "Objetivos"}, {"es", "Metas"}, {"fr", "  "}};
  EXPECT_EQ(title_for(section, "pt-BR"), "Objetivos");
  EXPECT_EQ(title_for(section, "fr"), "Goals");
  EXPECT_EQ(title_for(section, "ES"), "Goals");
}

TEST(Templates, ResolutionOrder) {
  test_support::TempDir home;
  const test_support::ScopedEnv env("HOME", home.path().string());
  std::filesystem::create_directories(home / ".orvane/templates");
  test_support::write_text(home / ".orvane/templates/standup.md",
                      "---\nname: Mine\nslug: standup\nversion: 1.0.0\n---\n");
  EXPECT_EQ(TemplateResolver().resolve("standup")->frontmatter.name, "Mine");
  EXPECT_EQ(TemplateResolver().resolve("standup")->source, TemplateSource::User);
  {
    test_support::ScopedCwd cwd(home.path());
    test_support::write_text(home / ".orvane/templates/standup.md", "---\nname: Broken\n---\n");
    EXPECT_FALSE(TemplateResolver().resolve("standup"));  // a broken override is reported, never skipped
  }
  EXPECT_EQ(TemplateResolver().resolve("nothing-here").error().text(), "template not found: nothing-here");
  EXPECT_EQ(TemplateResolver().resolve("../x").error().text(), "template not found: ../x");
}

}  // namespace
}  // namespace orvane::notes::templates

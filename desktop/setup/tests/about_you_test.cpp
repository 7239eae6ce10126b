// The About-you profile's save and the vocabulary list's commands as the settings page
// calls them: normalization and limits by characters, the file left whole on a refusal
// or an unreadable file, and the settings lock a failed holder leaves poisoned.
#include "orvane/desktop_setup/about_you.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_setup::commands::about_you_test {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using nlohmann::json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Program {
  TempDir home;
  fs::path config_path = home.path() / "config.toml";
  fs::path vocabulary_path = home.path() / "vocabulary.toml";
  SettingsLock lock;
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants;

  Program() {
    bind_about_you_rows(rows, {std::make_shared<const desktop_state::Settings>(config_path), [this] { return vocabulary_path; }, &lock});
    grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "events": [], "commands": [
        "cmd_save_about_you", "cmd_vocabulary_list", "cmd_vocabulary_add", "cmd_vocabulary_remove",
        "cmd_vocabulary_set_variants"]}})");
  }
  dd::Answer call(const char* command, json payload) {
    FakeInvoke invoke(rows, grants, managed);
    return invoke.answer(command, std::move(payload));
  }
  dd::Answer save(const desktop_main::commands::AboutYou& about) {
    return call("cmd_save_about_you", json{{"about",
                                            {{"name", about.name},
                                             {"role", about.role},
                                             {"company", about.company},
                                             {"company_description", about.company_description}}}});
  }
};

TEST(NormalizeProfileField, CollapsesWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<std::string> stored;  // none: empty
    std::optional<std::string> refusal = {};
  };
  const std::vector<Case> cases = {
      {"  Ada \u00a0 Lovelace\n", 80, "Ada Lovelace"},
      {"Ada\nLovelace", 80, "Ada Lovelace"},
      {" \t\n", 80, std::nullopt},
      {repeated("a", 80), 80, repeated("a", 80)},
      {repeated("a", 81), 80, std::nullopt, "Your name can have up to 80 characters."},
      // Two bytes each: 80 characters are 160 bytes and still fit.
      {repeated("\u00e9", 80), 80, repeated("\u00e9", 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto out = normalize_profile_field(c.text, "Your name", c.limit);
    if (c.refusal) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), *c.refusal);
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, c.stored);
    }
  }
}

TEST(SaveAboutYou, StoresTheNormalizedProfileAndRefusesWhole) {
  Program p;
  write_text(p.config_path, "[about_you]\nrole = \"Engineer\"\n");
  EXPECT_EQ(p.save({" Ada  Lovelace ", "  ", "Analytical", "Engines\nand more"}),
            dd::success(R"({"name":"Ada Lovelace","role":"","company":"Analytical",)"
                        R"("company_description":"Engines and more"})"));
  const auto stored = config::Config::load_strict_from(p.config_path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->identity.name, "Ada Lovelace");
  EXPECT_FALSE(stored->about_you.role);
  EXPECT_EQ(desktop_main::commands::about_you(*stored),
            (desktop_main::commands::AboutYou{"Ada Lovelace", "", "Analytical", "Engines and more"}));

  // Two fields too long: the first in order is named, and nothing is written.
  const std::string before = read_text(p.config_path);
  EXPECT_EQ(p.save({repeated("n", 81), "", "", repeated("d", 601)}),
            dd::failure_text("Your name can have up to 80 characters."));
  EXPECT_EQ(p.save({"", "", "", repeated("d", 601)}),
            dd::failure_text("The company description can have up to 600 characters."));
  EXPECT_EQ(read_text(p.config_path), before);

  // A file that does not load is left byte for byte.
  const std::string broken = "[identity]\nname = \"Ada\n";
  write_text(p.config_path, broken);
  EXPECT_FALSE(p.save({"Grace", "", "", ""}).ok);
  EXPECT_EQ(read_text(p.config_path), broken);
}

TEST(SettingsLock, AHolderThatFailedDoesNotKeepTheNextWriterOut) {
  Program p;
  EXPECT_TRUE(p.save({"Ada", "", "", ""}).ok);
  try {
    const auto held = p.lock.lock();
    throw std::runtime_error("a save that broke half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(p.save({"Grace", "", "", ""}).ok);
  EXPECT_TRUE(p.call("cmd_vocabulary_add", json{{"term", "Pellum"}}).ok);
  EXPECT_EQ(config::Config::load_strict_from(p.config_path)->identity.name, "Grace");
}

TEST(Vocabulary, AddsSetsVariantsListsAndRemoves) {
  Program p;
  const auto added = p.call("cmd_vocabulary_add", json{{"term", "Pellum"}});
  ASSERT_TRUE(added.ok) << added.json;
  const json view = json::parse(added.json);
  EXPECT_EQ(view["canonical"], "Pellum");
  EXPECT_EQ(view["variants"], json::array());
  EXPECT_EQ(added.json.find("{\"id\":"), 0u);  // keys in the view's own order
  const std::string id = view["id"];

  const auto changed = p.call("cmd_vocabulary_set_variants", json{{"id", id}, {"variants", {"Pelum", "Pellam"}}});
  ASSERT_TRUE(changed.ok) << changed.json;
  EXPECT_EQ(json::parse(changed.json)["variants"], (json{"Pelum", "Pellam"}));
  EXPECT_EQ(json::parse(p.call("cmd_vocabulary_list", json::object()).json).size(), 1u);

  EXPECT_EQ(p.call("cmd_vocabulary_remove", json{{"id", id}}), dd::success("null"));
  EXPECT_EQ(p.call("cmd_vocabulary_list", json::object()), dd::success("[]"));
  // A rule of the store comes back as its own sentence.
  const auto missing = p.call("cmd_vocabulary_remove", json{{"id", id}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json.find("Your vocabulary file"), std::string::npos);
}

TEST(Vocabulary, AnUnreadableFileIsNamedAndLeftUntouched) {
  Program p;
  const std::string broken = "[[terms]\ncanonical = \"Pellum\"\n";
  write_text(p.vocabulary_path, broken);
  const auto unreadable = dd::failure_text(
      "Your vocabulary file couldn\u2019t be read, so Pellum left it untouched. Fix or remove "
      "~/.orvane/vocabulary.toml.");
  EXPECT_EQ(p.call("cmd_vocabulary_list", json::object()), unreadable);
  EXPECT_EQ(p.call("cmd_vocabulary_add", json{{"term", "Pellum"}, {"variants", json::array()}}), unreadable);
  EXPECT_EQ(p.call("cmd_vocabulary_set_variants", json{{"id", "term-pellum"}, {"variants", {"Pelum"}}}), unreadable);
  EXPECT_EQ(p.call("cmd_vocabulary_remove", json{{"id", "term-pellum"}}), unreadable);
  EXPECT_EQ(read_text(p.vocabulary_path), broken);
}

}  // namespace
}  // namespace orvane::desktop_setup::commands::about_you_test

// The settings list's edits of vocabulary.toml: validation sentences, duplicate and
// conflict checks, edits that leave the rest of a hand-written file byte for byte, and
// two programs editing at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace transcribe::vocabulary;
using orvane::test_support::TempDir;
using Words = std::vector<std::string>;

std::string error_of(const VocabularyError& e) { return e.text(); }

// A file as a person writes it: comments, blank lines, keys in their own order.
constexpr std::string_view hand_written =
    "# My words.\n"
    "title = \"mine\"   # not read\n"
    "\n"
    "[[entries]]\n"
    "# the cluster thing\n"
    "canonical = 'Kubernetes'\n"
    "aliases   = [ \"K8s\" ]   # short\n"
    "misspellings = [\"cooper netties\"]  # heard in standups\n"
    "\n"
    "[[entries]]\n"
    "kind = \"person\"\n"
    "canonical = \"Ada Lovelace\"\n"
    "misspellings = [\"aider love lace\"]\n"
    "source = \"identity\"\n"
    "\n"
    "# trailing remark\n";

TEST(VocabularyValidation, WordsAndVariants) {
  const std::string eighty(80, 'a');
  struct Case {
    std::string word;
    std::string want;  // the collapsed word or the sentence
  };
  const Case words[] = {
      {"  Kubernetes  ", "Kubernetes"},
      {"New\t\n  York", "New York"},
      {" \t ", "Type a word first."},
      {eighty, eighty},
      {eighty + "a", "Keep each word under 80 characters."},
      {std::string(80, 'a') + " ", eighty},
      {"bad\x01word", "Words can\u2019t contain control characters."},
      {"bad\u009fword", "Words can\u2019t contain control characters."},
      {"bad\u0085word", "bad word"},  // NEL is white space: it splits, it does not refuse
  };
  for (const auto& c : words) {
    auto got = validate_term(c.word);
    EXPECT_EQ(got ? *got : error_of(got.error()), c.want) << c.word;
  }

  EXPECT_EQ(validate_variants("Kubernetes", Words{"", "   ", "Kube", "kube", "Kubernetes"}).value(), Words{"Kube"});
  Words nine;
  for (int i = 0; i < 9; ++i) nine.push_back("v" + std::to_string(i));
  EXPECT_EQ(validate_variants("w", nine).error().text(), "Use at most 8 variants per word.");
  Words repeats(nine.begin(), nine.begin() + 7);
  repeats.push_back("V0");
  repeats.push_back(" v1 ");
  EXPECT_EQ(validate_variants("w", repeats).value().size(), 7u);
  EXPECT_EQ(validate_variants("w", Words{"ok", std::string(81, 'x')}).error().text(),
            "Keep each word under 80 characters.");
}

class VocabularyEdits : public ::testing::Test {
 protected:
  fs::path path() const { return dir_ / "home" / "vocabulary.toml"; }
  void write(std::string_view text) {
    fs::create_directories(path().parent_path());
    orvane::test_support::write_text(path(), std::string(text));
  }
  std::string text() const { return orvane::test_support::read_text(path()); }
  TempDir dir_;
};

TEST_F(VocabularyEdits, AddToAMissingFile) {
  auto view = add_term_at(path(), "  Kubernetes ", {});
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(*view, (VocabularyTermView{"term-kubernetes", "Kubernetes", {}, {}, true}));
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto store = load_at(path());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->entries.size(), 1u);
  EXPECT_TRUE(store->entries[0].created_at.has_value());
  EXPECT_EQ(store->entries[0].created_at, store->entries[0].updated_at);
  EXPECT_EQ(to_json(*view).dump(),
            R"({"id":"term-kubernetes","canonical":"Kubernetes","variants":[],"kept":[],"added_here":true})");
}

TEST_F(VocabularyEdits, AddAppendsOneTableAndLeavesTheRestAsWritten) {
  write(hand_written);
  auto view = add_term_at(path(), "Grafana", Words{"graph ana", "Grafana"});
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->variants, Words{"graph ana"});
  const std::string after = text();
  const auto table = after.find("[[entries]]\nid = \"term-grafana\"");
  ASSERT_NE(table, std::string::npos) << after;
  // Everything else is the file as it was, comments and all; the closing remark stays last.
  const std::string_view tail = "\n# trailing remark\n";
  const std::string_view body = hand_written.substr(0, hand_written.size() - tail.size());
  EXPECT_EQ(after.substr(0, table), std::string(body) + "\n") << after;
  EXPECT_TRUE(after.ends_with(tail)) << after;
  const std::string added = after.substr(table);
  EXPECT_TRUE(added.find("id = \"term-grafana\"\nkind = \"term\"\ncanonical = \"Grafana\"\n"
                         "misspellings = [\"graph ana\"]\nscope = \"global\"\npriority = \"normal\"\n"
                         "source = \"manual\"\ncreated_at = \"") != std::string::npos)
      << added;
}

TEST_F(VocabularyEdits, AddRefusals) {
  write(hand_written);
  const std::string before = text();
  struct Case {
    std::string word;
    Words variants;
    std::string sentence;
  };
  const Case cases[] = {
      {"kubernetes", {}, "\u201ckubernetes\u201d is already in your list."},
      {"k8s", {}, "\u201ck8s\u201d is already in your list."},
      {"Aider  Love Lace", {}, "\u201cAider Love Lace\u201d is already in your list."},  // a person's misspelling
      // The form as the entry that comes later in the file's order writes it.
      {"Cube", {"K8S"},
       "\u201cK8s\u201d already belongs to \u201cKubernetes\u201d, so it can\u2019t also be a variant of "
       "\u201cCube\u201d."},
      {"", {}, "Type a word first."},
  };
  for (const auto& c : cases) {
    auto got = add_term_at(path(), c.word, c.variants);
    ASSERT_FALSE(got) << c.word;
    EXPECT_EQ(got.error().text(), c.sentence);
  }
  EXPECT_EQ(text(), before);
}

TEST_F(VocabularyEdits, AFullListRefusesAnotherWord) {
  std::string full;
  for (int i = 0; i < 200; ++i) full += "[[entries]]\ncanonical = \"word" + std::to_string(i) + "\"\n";
  write(full);
  EXPECT_EQ(add_term_at(path(), "another", {}).error().text(),
            "The list is full (200 words). Remove one to add another.");
  EXPECT_EQ(text(), full);
}

TEST_F(VocabularyEdits, SetVariantsChangesOnlyThatTable) {
  write(hand_written);
  auto view = set_term_variants_at(path(), "term-kubernetes", Words{"Cooper Nettys", "k8s", "cube nets"});
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->variants, (Words{"Cooper Nettys", "cube nets"}));  // k8s is a kept form
  EXPECT_EQ(view->kept, Words{"K8s"});
  std::string after = text();
  EXPECT_NE(after.find("aliases   = [ \"K8s\" ]   # short\n"
                       "misspellings = [\"Cooper Nettys\", \"cube nets\"]  # heard in standups\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("# the cluster thing\n"), std::string::npos);
  EXPECT_NE(after.find("updated_at = \""), std::string::npos);
  EXPECT_TRUE(after.ends_with("source = \"identity\"\n\n# trailing remark\n")) << after;

  // No variants: the key goes, the comments stay.
  ASSERT_TRUE(set_term_variants_at(path(), "term-kubernetes", {}));
  after = text();
  EXPECT_EQ(after.find("Cooper Nettys"), std::string::npos) << after;
  EXPECT_NE(after.find("misspellings = [\"aider love lace\"]"), std::string::npos);
  EXPECT_NE(after.find("# My words."), std::string::npos);

  ASSERT_TRUE(add_term_at(path(), "Grafana", {}));
  const std::string before = text();
  EXPECT_EQ(set_term_variants_at(path(), "term-gone", Words{"x"}).error().text(),
            "That word is no longer in your list.");
  EXPECT_EQ(set_term_variants_at(path(), "term-grafana", Words{"K8S"}).error().text(),
            "\u201cK8s\u201d already belongs to \u201cKubernetes\u201d, so it can\u2019t also be a variant of "
            "\u201cGrafana\u201d.");
  EXPECT_EQ(text(), before);
  // A person's misspelling is no conflict for a term.
  EXPECT_TRUE(set_term_variants_at(path(), "term-grafana", Words{"aider love lace"}));
}

TEST_F(VocabularyEdits, RemoveEveryTableOfTheId) {
  write(std::string(hand_written) + "[[entries]]\nid = \"term-kubernetes\"\ncanonical = \"Kube Again\"\n");
  ASSERT_TRUE(remove_term_at(path(), "term-kubernetes"));
  const std::string after = text();
  EXPECT_EQ(after.find("Kube"), std::string::npos) << after;
  EXPECT_TRUE(after.starts_with("# My words.\ntitle = \"mine\"   # not read\n")) << after;
  EXPECT_NE(after.find("canonical = \"Ada Lovelace\""), std::string::npos);
  EXPECT_EQ(remove_term_at(path(), "term-kubernetes").error().text(), "That word is no longer in your list.");
  EXPECT_EQ(text(), after);
}

TEST_F(VocabularyEdits, InlineEntriesListButDoNotEdit) {
  write("entries = [{ canonical = \"Kubernetes\" }, { canonical = \"Grafana\" }]\n");
  auto listed = list_terms_at(path());
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].canonical, "Grafana");
  const std::string refusal = "Your vocabulary file has an `entries` value that isn\u2019t a list of tables.";
  EXPECT_EQ(add_term_at(path(), "Loki", {}).error().text(), refusal);
  EXPECT_EQ(remove_term_at(path(), "term-grafana").error().text(), refusal);
  EXPECT_EQ(set_term_variants_at(path(), "term-grafana", Words{"graph ana"}).error().text(), refusal);
}

TEST_F(VocabularyEdits, AnEmptySavedListTakesNewWords) {
  ASSERT_TRUE(save_at(path(), VocabularyStore{}));
  ASSERT_TRUE(add_term_at(path(), "Loki", {})) << text();
  auto store = load_at(path());
  ASSERT_TRUE(store) << store.error().text();
  ASSERT_EQ(store->entries.size(), 1u);
  EXPECT_EQ(store->entries[0].canonical, "Loki");
}

TEST_F(VocabularyEdits, AnUnreadableFileIsNeverRewritten) {
  write("[[entries]]\ncanonical = \n");
  const std::string before = text();
  auto added = add_term_at(path(), "Loki", {});
  ASSERT_FALSE(added);
  EXPECT_TRUE(std::holds_alternative<VocabularyError::Parse>(added.error().value)) << added.error().text();
  EXPECT_FALSE(remove_term_at(path(), "x"));
  EXPECT_EQ(text(), before);
}

TEST_F(VocabularyEdits, TwoProgramsAddingAtOnceKeepBothWords) {
  fs::create_directories(path().parent_path());
  orvane::test_support::Signal go_a, go_b;
  auto adder = [&](const orvane::test_support::Signal& go, const std::string& prefix) {
    return [&go, prefix, this] {
      if (!go.wait()) return 3;
      for (int i = 0; i < 15; ++i)
        if (!add_term_at(path(), prefix + std::to_string(i), {})) return 1;
      return 0;
    };
  };
  orvane::test_support::ForkedChild a(adder(go_a, "alpha")), b(adder(go_b, "beta"));
  go_a.raise();
  go_b.raise();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  auto store = load_at(path());
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(store->entries.size(), 30u);
}

}  // namespace
}  // namespace orvane

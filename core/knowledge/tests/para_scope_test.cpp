#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "orvane/knowledge/para_scope.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test::entries;
using test::mode_of;
using test::write;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

template <typename T>
std::string failure(const std::expected<T, KnowledgeError>& result) {
  return result ? "ok" : result.error().message;
}

class ParaScope : public ::testing::Test {
 protected:
  fs::path real_dir() const { return fs::canonical(s.dir.path()); }
  test::Scratch s;
};

TEST_F(ParaScope, NamespaceIsTheKnowledgeFoldersOwnerOnlySibling) {
  // The namespace's parent also holds the meetings folder; the namespace is not in it.
  auto scope = bind_para_people_scope(s.config);
  ASSERT_TRUE(scope) << scope.error().message;
  const fs::path kb = real_dir() / "kb";
  const fs::path expected = real_dir() / (".orvane-para-private-v1-" + sha256_hex(kb.native()));
  EXPECT_EQ(scope->private_namespace, expected);
  EXPECT_EQ(scope->people, kb / "areas" / "people");
  EXPECT_EQ(mode_of(expected), 0700u);
  // No people folder yet: nothing public is created by binding.
  EXPECT_FALSE(fs::exists(kb / "areas"));

  // The same folder through a link is the same namespace; another folder has its own.
  fs::create_directory_symlink(kb, s.dir.path() / "kb-link");
  config::Config linked = s.config;
  linked.knowledge.path = s.dir.path() / "kb-link";
  EXPECT_EQ(bind_para_people_scope(linked)->private_namespace, expected);
  config::Config other = s.config;
  other.knowledge.path = s.dir.path() / "kb2";
  fs::create_directories(other.knowledge.path);
  auto second = bind_para_people_scope(other);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->private_namespace, expected);
  EXPECT_EQ(second->private_namespace.parent_path(), real_dir());
}

TEST_F(ParaScope, ProvenAgainstAnExistingPeopleFolder) {
  fs::create_directories(s.kb() / "areas" / "people");
  EXPECT_EQ(failure(bind_para_people_scope(s.config)), "ok");
}

TEST_F(ParaScope, RefusedScopes) {
  struct Case {
    std::string name;
    std::function<void(config::Config&, const fs::path& root)> arrange;
    std::string message;  // the whole text, or its beginning when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"knowledge folder missing", [](config::Config& c, const fs::path& root) { c.knowledge.path = root / "absent"; },
       "configured knowledge derivative cannot be bound canonically: "},
      {"meetings folder missing", [](config::Config& c, const fs::path& root) { c.output_dir = root / "absent"; },
       "configured meeting corpus cannot be bound canonically: "},
      {"knowledge folder is the root", [](config::Config& c, const fs::path&) { c.knowledge.path = "/"; },
       "configured knowledge derivative has no parent"},
      {"knowledge folder inside the meetings folder",
       [](config::Config& c, const fs::path&) {
         c.knowledge.path = c.output_dir / "kb";
         fs::create_directories(c.knowledge.path);
       },
       "deterministic PARA recovery namespace overlaps a public corpus"},
      {"people path is a file",
       [](config::Config& c, const fs::path&) { write(c.knowledge.path / "areas" / "people", "x"); },
       "public PARA people path is not a real directory"},
      {"people path is a link to a folder",
       [](config::Config& c, const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         fs::create_directories(c.knowledge.path / "areas");
         fs::create_directory_symlink(root / "elsewhere", c.knowledge.path / "areas" / "people");
       },
       "public PARA people path is not a real directory"},
      {"namespace name taken by a link",
       [](config::Config& c, const fs::path& root) {
         const fs::path kb = fs::canonical(c.knowledge.path);
         fs::create_directories(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere",
                                      kb.parent_path() / (".orvane-para-private-v1-" + sha256_hex(kb.native())));
       },
       "deterministic PARA recovery namespace is unsafe: "},
  };
  for (const auto& c : cases) {
    test::Scratch scratch;
    c.arrange(scratch.config, scratch.dir.path());
    const std::string got = failure(bind_para_people_scope(scratch.config));
    if (c.message.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.message) << c.name;
  }
}

TEST_F(ParaScope, PrivateDirectoriesAreOwnerOnlyAndNeverALink) {
  const fs::path made = s.dir.path() / "private" / "deeper";
  EXPECT_EQ(failure(prepare_private_directory(made)), "ok");
  EXPECT_EQ(mode_of(made), 0700u);
  ::chmod(made.c_str(), 0755);
  EXPECT_EQ(failure(prepare_private_directory(made)), "ok");  // an existing one is made owner-only
  EXPECT_EQ(mode_of(made), 0700u);
  fs::create_directory_symlink(made, s.dir.path() / "link");
  EXPECT_NE(failure(prepare_private_directory(s.dir.path() / "link")), "ok");
}

TEST(ParaPersonPath, OnlyOnePlainVisibleNameIsASlug) {
  const fs::path people = "/kb/areas/people";
  EXPECT_EQ(*para_person_path(people, "ana-lópez"), "/kb/areas/people/ana-lópez");
  for (std::string_view slug : std::vector<std::string_view>{"", ".", "..", "../x", "a/b", "/abs",
                                                             ".orvane-person-slot-v2-00", ".hidden",
                                                             std::string_view("a\0b", 3)})
    EXPECT_EQ(failure(para_person_path(people, slug)), "knowledge person slug is not a safe file name") << slug;
}

class ParaInspection : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  fs::path person = dir.path() / "ana";

  fs::path member(std::string_view name) const { return person / name; }
};

TEST_F(ParaInspection, ReadsTheMembersAndSkipsOurLeftovers) {
  write(member("items.json"), "[]\n");
  auto only = inspect_para_person(person);
  ASSERT_TRUE(only) << only.error().message;
  EXPECT_EQ(only->items.bytes, "[]\n");
  EXPECT_FALSE(only->summary);
  EXPECT_EQ(only->entry_names, (std::set<std::string>{"items.json"}));
  EXPECT_TRUE(path_matches_fd(only->directory.get(), person));

  write(member("summary.md"), "# Ana\n");
  write(member("items.json.tmp"), "[");
  fs::create_directories(member(".orvane-private-reconcile"));
  write(member(".orvane-publish-0123"), "x");
  auto full = inspect_para_person(person);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->summary->bytes, "# Ana\n");
  EXPECT_EQ(full->entry_names, (std::set<std::string>{".orvane-private-reconcile", ".orvane-publish-0123",
                                                      "items.json", "items.json.tmp", "summary.md"}));
}

TEST_F(ParaInspection, RefusesWhatItCannotRewriteAtomically) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no items",
       [](const fs::path& p) {
         fs::remove(p / "items.json");
         write(p / "summary.md", "# Ana\n");
       }, "PARA person has no items.json"},
      {"extra file", [](const fs::path& p) { write(p / "notes.txt", "mine"); },
       "PARA person contains unsupported entry notes.txt; refusing a non-atomic privacy rewrite"},
      {"subdirectory", [](const fs::path& p) { fs::create_directories(p / "sub"); },
       "PARA person contains unsupported entry sub; refusing a non-atomic privacy rewrite"},
      {"items is a link",
       [](const fs::path& p) {
         fs::remove(p / "items.json");
         write(p.parent_path() / "outside.json", "[]");
         fs::create_symlink(p.parent_path() / "outside.json", p / "items.json");
       },
       "PARA person contains unsupported entry items.json; refusing a non-atomic privacy rewrite"},
      {"summary has a second name",
       [](const fs::path& p) {
         write(p / "summary.md", "# Ana\n");
         fs::create_hard_link(p / "summary.md", p.parent_path() / "elsewhere.md");
       },
       "PARA person contains unsupported entry summary.md; refusing a non-atomic privacy rewrite"},
      {"summary is a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "summary.md").c_str(), 0600), 0); },
       "cannot preserve a non-file knowledge object"},
      {"name not UTF-8", [](const fs::path& p) { write(p / "bad\xff", ""); }, "PARA person contained a non-UTF-8 entry"},
      {"directory is a link",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       },
       "PARA path is not a directory"},
  };
  for (const auto& c : cases) {
    orvane::test_support::TempDir fresh;
    const fs::path p = fresh.path() / "ana";
    write(p / "items.json", "[]");
    c.arrange(p);
    const auto names = entries(p.parent_path());
    const std::string got = failure(inspect_para_person(p));
    EXPECT_NE(got.find(c.message), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(entries(p.parent_path()), names) << c.name;  // nothing moved or made
  }
}

TEST_F(ParaInspection, EntryBound) {
  write(member("items.json"), "[]");
  for (std::size_t i = 1; i < para_person_entry_bound; ++i) write(member(".orvane-publish-" + std::to_string(i)), "");
  EXPECT_EQ(failure(inspect_para_person(person)), "ok");
  write(member(".orvane-publish-last"), "");
  EXPECT_EQ(failure(inspect_para_person(person)), "PARA person exceeded the reconciliation entry bound");
}

TEST_F(ParaInspection, MemberByteBound) {
  write(member("items.json"), "");
  write(member("summary.md"), "");
  ASSERT_EQ(::truncate(member("items.json").c_str(), static_cast<off_t>(para_member_bound)), 0);
  ASSERT_EQ(::truncate(member("summary.md").c_str(), static_cast<off_t>(para_member_bound)), 0);
  EXPECT_EQ(failure(inspect_para_person(person)), "ok");  // both at their bound: the aggregate bound
  ASSERT_EQ(::truncate(member("summary.md").c_str(), static_cast<off_t>(para_member_bound + 1)), 0);
  EXPECT_EQ(failure(inspect_para_person(person)), "knowledge object exceeds the bounded preservation size");
}

TEST_F(ParaInspection, AChangeDuringTheReadIsDetected) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"entry added", [&] { write(member("items.json.tmp"), "["); }},
      {"items rewritten", [&] { write(member("items.json"), "[1]"); }},
      {"summary replaced",
       [&] {
         write(dir.path() / "copy.md", "# Ana\n");
         fs::rename(dir.path() / "copy.md", member("summary.md"));
       }},
      {"directory swapped",
       [&] {
         fs::rename(person, dir.path() / "moved");
         fs::create_directories(person);
         fs::copy(dir.path() / "moved", person);
       }},
  };
  for (const auto& [name, change] : changes) {
    fs::remove_all(person);
    fs::remove_all(dir.path() / "moved");
    write(member("items.json"), "[]");
    write(member("summary.md"), "# Ana\n");
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "knowledge.person_inspected") change();
    });
    EXPECT_EQ(failure(inspect_para_person(person)), "PARA person changed while its generation was inspected") << name;
  }
}

TEST(ParaItemsBounds, CountAndDepth) {
  EXPECT_EQ(failure(check_items_bounds(std::vector<nlohmann::json>(para_item_bound, nlohmann::json::object()))),
            "ok");
  EXPECT_EQ(failure(check_items_bounds(std::vector<nlohmann::json>(para_item_bound + 1, nlohmann::json::object()))),
            "PARA person exceeded the reconciliation item bound");
  // The item itself is depth 1: 31 nested arrays put the innermost value at depth 32.
  const auto nested = [](int arrays) {
    nlohmann::json value = 1;
    for (int i = 0; i < arrays; ++i) value = nlohmann::json::array({value});
    return value;
  };
  EXPECT_EQ(failure(check_items_bounds({nested(31)})), "ok");
  EXPECT_EQ(failure(check_items_bounds({nlohmann::json::object(), nested(32)})),
            "PARA person exceeded the reconciliation JSON depth bound");
  EXPECT_EQ(failure(check_items_bounds({nlohmann::json{{"a", nested(30)}}})), "ok");
}

}  // namespace
}  // namespace orvane::knowledge

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <openssl/sha.h>

#include "orvane/knowledge/para_slots.hpp"
#include "knowledge_clock.hpp"
#include "scratch.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge::para_slots_tests {
namespace {

namespace fs = std::filesystem;
using test::entries;
using test::mode_of;
using test::read;
using test::write;

template <typename T>
std::string failure(const std::expected<T, KnowledgeError>& result) {
  return result ? "ok" : result.error().message;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::uint64_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::vector<std::string> both = {"items.json", "summary.md"};

class ParaSlot : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  fs::path ns = dir.path() / "ns";
  fs::path slot = ns / ".orvane-person-slot-v2-test";

  void expect_zero_tombstone(const fs::path& path) {
    EXPECT_EQ(mode_of(path), 0700u) << path;
    EXPECT_EQ(entries(path), both) << path;
    for (const auto& name : both) {
      EXPECT_EQ(mode_of(path / name), 0600u) << path / name;
      EXPECT_EQ(fs::file_size(path / name), 0u) << path / name;
    }
  }
};

TEST(ParaSlotNames, DerivedFromTheSlugAlone) {
  const auto ana = recyclable_slot_paths("/ns", "/kb/areas/people/ana");
  ASSERT_TRUE(ana) << ana.error().message;
  EXPECT_EQ(ana->slot, "/ns/.orvane-person-slot-v2-" + sha256_hex("ana"));
  EXPECT_EQ(ana->parked, "/ns/.orvane-person-parked-v2-" + sha256_hex("ana"));
  EXPECT_EQ(recyclable_slot_paths("/ns", "/elsewhere/ana/")->slot, ana->slot);  // trailing "/" ignored
  EXPECT_NE(recyclable_slot_paths("/ns", "/kb/areas/people/bo")->slot, ana->slot);
  for (const fs::path& target : {fs::path("/"), fs::path("/kb/.."), fs::path("/kb/."), fs::path(""),
                                fs::path("/kb/bad\xff")})
    EXPECT_EQ(failure(recyclable_slot_paths("/ns", target)), "PARA recyclable target name is invalid") << target;
}

TEST_F(ParaSlot, AnAbsentSlotIsCreatedExactWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{0277}, mode_t{022}}) {
    fs::remove_all(ns);
    const mode_t before = ::umask(mask);
    const auto result = validate_recyclable_slot(slot);
    ::umask(before);
    ASSERT_EQ(failure(result), "ok") << mask;
    EXPECT_EQ(mode_of(ns), 0700u);
    expect_zero_tombstone(slot);
  }
}

TEST_F(ParaSlot, APartialSlotGetsItsMissingMemberAndKeepsTheOther) {
  fs::create_directories(slot);
  write(slot / "items.json", "");
  ::chmod((slot / "items.json").c_str(), 0600);
  const auto items = inode_of(slot / "items.json");
  EXPECT_EQ(failure(validate_recyclable_slot(slot)), "ok");
  expect_zero_tombstone(slot);
  EXPECT_EQ(inode_of(slot / "items.json"), items);
  EXPECT_EQ(failure(validate_recyclable_slot(slot)), "ok");  // and again: nothing changes
  EXPECT_EQ(inode_of(slot / "items.json"), items);
}

TEST_F(ParaSlot, RetainedBytesOrEntriesAreRefusedAndLeftAsFound) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::string message;  // empty: the exact-name binding's own refusal
    std::function<bool(const fs::path&)> left_as_found;
  };
  const std::vector<Case> cases = {
      {"summary holds a byte", [](const fs::path& s) { write(s / "summary.md", "x"); },
       "PARA recyclable slot was not an authenticated zero tombstone",
       [](const fs::path& s) { return read(s / "summary.md") == "x"; }},
      {"third entry", [](const fs::path& s) { write(s / "other", "mine"); },
       "PARA directory exceeded its bounded entry scan",
       [](const fs::path& s) { return read(s / "other") == "mine"; }},
      {"items is a link",
       [](const fs::path& s) {
         write(s.parent_path() / "target", "");
         fs::create_symlink(s.parent_path() / "target", s / "items.json");
       },
       "", [](const fs::path& s) { return fs::is_symlink(s / "items.json") && !fs::exists(s / "summary.md"); }},
      {"items is a directory", [](const fs::path& s) { fs::create_directories(s / "items.json"); }, "",
       [](const fs::path& s) { return fs::is_directory(s / "items.json") && !fs::exists(s / "summary.md"); }},
      {"summary has two links",
       [](const fs::path& s) {
         write(s / "summary.md", "");
         fs::create_hard_link(s / "summary.md", s.parent_path() / "second");
       },
       "", [](const fs::path& s) { return fs::hard_link_count(s / "summary.md") == 2; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(ns);
    fs::create_directories(slot);
    ::chmod(ns.c_str(), 0700);
    c.arrange(slot);
    const std::string got = failure(validate_recyclable_slot(slot));
    EXPECT_NE(got, "ok") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.name;
    }
    EXPECT_TRUE(c.left_as_found(slot)) << c.name;
  }
}

TEST_F(ParaSlot, SlotPathsWithoutParentOrName) {
  EXPECT_EQ(failure(validate_recyclable_slot("/")), "PARA slot has no parent");
  EXPECT_EQ(failure(validate_recyclable_slot("slot")), "PARA slot has no parent");
  EXPECT_EQ(failure(validate_recyclable_slot(ns / "..")), "PARA slot has no name");
}

TEST_F(ParaSlot, ZeroTombstoneVerification) {
  fs::create_directories(slot);
  ::chmod(slot.c_str(), 0755);
  write(slot / "items.json", "");
  EXPECT_FALSE(is_zero_tombstone(slot));  // one member
  EXPECT_EQ(failure(validate_zero_tombstone(slot)), "PARA recyclable tombstone has an unexpected shape");
  write(slot / "summary.md", "");
  auto handle = verify_zero_tombstone(slot);
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_TRUE(path_matches_fd(handle->get(), slot));
  EXPECT_EQ(mode_of(slot), 0700u);  // binding forces it
  EXPECT_TRUE(is_zero_tombstone(slot));

  write(slot / "summary.md", "# Ana\n");
  EXPECT_EQ(failure(validate_zero_tombstone(slot)), "PARA recyclable tombstone retained plaintext");
  write(slot / "summary.md", "");
  write(slot / "third", "");
  EXPECT_EQ(failure(validate_zero_tombstone(slot)), "PARA recyclable tombstone has an unexpected shape");
  fs::remove(slot / "third");

  fs::create_directory_symlink(slot, dir.path() / "link");
  EXPECT_FALSE(is_zero_tombstone(dir.path() / "link"));
  EXPECT_FALSE(is_zero_tombstone(dir.path() / "missing"));
  write(dir.path() / "file", "");
  EXPECT_FALSE(is_zero_tombstone(dir.path() / "file"));
}

TEST_F(ParaSlot, CompletingPartialTombstones) {
  EXPECT_EQ(failure(complete_partial_tombstone(slot)), "ok");  // absent: made whole
  expect_zero_tombstone(slot);

  fs::remove(slot / "summary.md");
  const auto items = inode_of(slot / "items.json");
  EXPECT_EQ(failure(complete_partial_tombstone(slot)), "ok");
  expect_zero_tombstone(slot);
  EXPECT_EQ(inode_of(slot / "items.json"), items);

  write(slot / "items.json", "[1]");
  EXPECT_NE(failure(complete_partial_tombstone(slot)), "ok");
  EXPECT_EQ(read(slot / "items.json"), "[1]");  // the proof refuses; nothing is emptied
  write(slot / "items.json", "");

  write(slot / "notes", "");
  fs::remove(slot / "summary.md");
  EXPECT_EQ(failure(complete_partial_tombstone(slot)), "partial PARA tombstone contains an unexpected entry");
  EXPECT_FALSE(fs::exists(slot / "summary.md"));

  const fs::path file = ns / "file";
  write(file, "");
  EXPECT_EQ(failure(complete_partial_tombstone(file)), "partial PARA tombstone path is not a real directory");
  fs::create_directory_symlink(slot, ns / "link");
  EXPECT_EQ(failure(complete_partial_tombstone(ns / "link")), "partial PARA tombstone path is not a real directory");
}

// A tombstone is removed only when every member it still holds is provably empty;
// anything else is refused with nothing unlinked.
TEST_F(ParaSlot, DiscardingTombstones) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;  // on a whole zero tombstone
    std::string message;                            // "ok": removed
  };
  const std::vector<Case> cases = {
      {"whole", [](const fs::path&) {}, "ok"},
      {"items already gone", [](const fs::path& s) { fs::remove(s / "items.json"); }, "ok"},
      {"both gone", [](const fs::path& s) { fs::remove(s / "items.json"), fs::remove(s / "summary.md"); }, "ok"},
      {"absent", [](const fs::path& s) { fs::remove_all(s); }, "ok"},
      {"summary holds a byte", [](const fs::path& s) { write(s / "summary.md", "x"); }, ""},
      {"a third entry", [](const fs::path& s) { write(s / "notes", ""); },
       "partial PARA tombstone contains an unexpected entry"},
      {"an unexpected entry", [](const fs::path& s) { fs::rename(s / "summary.md", s / "notes"); },
       "partial PARA tombstone contains an unexpected entry"},
      {"items has two links", [](const fs::path& s) { fs::create_hard_link(s / "items.json", s.parent_path() / "x"); },
       ""},
      {"a link to a tombstone",
       [](const fs::path& s) {
         fs::rename(s, s.parent_path() / "real");
         fs::create_directory_symlink(s.parent_path() / "real", s);
       },
       "partial PARA tombstone path is not a real directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ns);
    ASSERT_EQ(failure(validate_recyclable_slot(slot)), "ok");
    c.arrange(slot);
    std::string before;
    for (const auto& entry : fs::recursive_directory_iterator(ns))
      before += entry.path().string() + "=" + (entry.is_regular_file() ? read(entry.path()) : "") + "\n";
    const std::string got = failure(discard_zero_tombstone(slot));
    if (c.message == "ok") {
      EXPECT_EQ(got, "ok");
      EXPECT_FALSE(fs::exists(fs::symlink_status(slot)));
      continue;
    }
    EXPECT_NE(got, "ok");
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message);
    }
    std::string after;
    for (const auto& entry : fs::recursive_directory_iterator(ns))
      after += entry.path().string() + "=" + (entry.is_regular_file() ? read(entry.path()) : "") + "\n";
    EXPECT_EQ(after, before);
  }
}

class ParaClaim : public ::testing::Test {
 protected:
  ParaClaim() {
    write(person / "items.json", "[]");
    fs::create_directories(ns);
  }
  Handle open_person() const { return *open_directory(person); }

  orvane::test_support::TempDir dir;
  fs::path person = dir.path() / "people" / "ana";
  fs::path ns = dir.path() / "ns";
};

TEST_F(ParaClaim, MovesTheOpenedGenerationIntoTheNamespace) {
  const Handle held = open_person();
  const auto inode = inode_of(person);
  auto claim = claim_failed_generation(person, ns, held.get());
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(*claim);
  EXPECT_EQ((*claim)->parent_path(), ns);
  EXPECT_TRUE((*claim)->filename().native().starts_with(".orvane-person-failed-"));
  EXPECT_EQ((*claim)->filename().native().size(), std::string(".orvane-person-failed-").size() + 16);
  EXPECT_EQ(inode_of(**claim), inode);
  EXPECT_EQ(read(**claim / "items.json"), "[]");
  EXPECT_FALSE(fs::exists(fs::symlink_status(person)));
}

TEST_F(ParaClaim, ASourceReplacedOrGoneIsNotClaimed) {
  const Handle held = open_person();
  fs::rename(person, dir.path() / "people" / "moved");
  auto gone = claim_failed_generation(person, ns, held.get());
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_FALSE(*gone);

  write(person / "items.json", "[1]");  // another directory under the same name
  auto replaced = claim_failed_generation(person, ns, held.get());
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_FALSE(*replaced);
  EXPECT_EQ(read(person / "items.json"), "[1]");
  EXPECT_TRUE(entries(ns).empty());
}

TEST_F(ParaClaim, ATakenClaimNameIsNeverReplaced) {
  const Handle held = open_person();
  fs::create_directories(ns / "taken");
  auto claimed = claim_exact_generation(person, ns / "taken", held.get());
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_TRUE(fs::exists(person / "items.json"));
}

TEST_F(ParaClaim, GivesUpAfterAHundredTakenNames) {
  const knowledge_clock::Scoped fixed([] { return knowledge_clock::TimePoint(std::chrono::seconds(1'700'000'000)); });
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt)
    fs::create_directories(unique_private_name(ns, ".orvane-person-failed-", person.native(), attempt));
  const Handle held = open_person();
  EXPECT_EQ(failure(claim_failed_generation(person, ns, held.get())),
            "could not allocate a private PARA generation claim");
  EXPECT_TRUE(fs::exists(person / "items.json"));
  EXPECT_EQ(entries(ns).size(), 100u);
}

}  // namespace
}  // namespace orvane::knowledge::para_slots_tests

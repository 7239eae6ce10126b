#include "orvane/calendar_notes/space_suggestions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "orvane/test_support/env.hpp"

namespace space_suggest_test {

namespace fs = std::filesystem;
namespace spaces = orvane::calendar::meeting_spaces;
using orvane::calendar_notes::meeting_spaces::suggest;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;
using Strings = std::vector<std::string>;

spaces::Space space(std::string id, std::string name, std::string description = {}) {
  spaces::Space s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.description = std::move(description);
  return s;
}

spaces::Assignment in(std::string space_id) {
  spaces::Assignment a;
  a.space = std::move(space_id);
  return a;
}

class Suggest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path meetings() const { return dir.path() / "meetings"; }

  fs::path note(const std::string& relative, const std::string& title, const std::string& attendee = "Dana Lee") {
    const fs::path p = meetings() / relative;
    fs::create_directories(p.parent_path());
    write_text(p, "---\ntitle: " + title + "\ntype: meeting\ndate: 2025-03-04T09:30:00Z\nattendees:\n- " + attendee +
                      "\n---\n");
    return p;
  }

  // Acme (with its description) holds "Acme roadmap"; Roadmap is a second space the new
  // meeting mentions by name.
  spaces::SpacesStore store() {
    spaces::SpacesStore s;
    s.spaces.push_back(space("acme", "Acme", "Product roadmap reviews with the Acme team"));
    s.spaces.push_back(space("road", "Roadmap"));
    s.assignments["2025/acme-roadmap.md"] = in("acme");
    note("2025/acme-roadmap.md", "Acme roadmap");
    return s;
  }

  void save(const spaces::SpacesStore& s) {
    fs::create_directories(meetings());
    auto saved = spaces::save(meetings(), s);
    ASSERT_TRUE(saved) << saved.error().message;
  }
};

TEST_F(Suggest, WorkedExampleFromTheNotes) {
  save(store());
  const auto got = suggest(meetings(), note("new.md", "ACME roadmap sync"));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->space_id, "acme");
  EXPECT_DOUBLE_EQ((*got)->score, 14.0);
  EXPECT_EQ((*got)->reasons, (Strings{"Same title as an earlier meeting", "Mentions \u201cAcme\u201d"}));
}

TEST_F(Suggest, DismissedBestSpaceGivesNothingNotTheRunnerUp) {
  spaces::SpacesStore s = store();
  s.dismissed["new.md"] = "acme";
  save(s);
  const auto got = suggest(meetings(), note("new.md", "ACME roadmap sync"));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << "the runner-up scores 3.0 on its name";

  // Dismissing the runner-up changes nothing for the best.
  s.dismissed["new.md"] = "road";
  save(s);
  EXPECT_EQ(suggest(meetings(), meetings() / "new.md").value().value().space_id, "acme");
}

TEST_F(Suggest, NothingToSuggest) {
  save(spaces::SpacesStore{});
  EXPECT_FALSE(suggest(meetings(), note("new.md", "Acme")).value()) << "no spaces";

  spaces::SpacesStore s = store();
  s.assignments["new.md"] = in("road");
  save(s);
  EXPECT_FALSE(suggest(meetings(), meetings() / "new.md").value()) << "already in a space";

  save(store());
  write_text(meetings() / "plain.md", "Acme roadmap, no front matter\n");
  EXPECT_FALSE(suggest(meetings(), meetings() / "plain.md").value()) << "no signals";
}

TEST_F(Suggest, UnreadableAndOrphanedAssignmentsAreLeftOut) {
  spaces::SpacesStore s = store();
  // The only evidence for "gone" is an assignment to a space that no longer exists, and
  // Acme's earlier meeting is now unreadable: Acme is left with its name and description.
  s.assignments["2025/other.md"] = in("gone");
  note("2025/other.md", "ACME roadmap sync");
  save(s);
  write_text(meetings() / "2025/acme-roadmap.md", "no front matter");
  const auto got = suggest(meetings(), note("new.md", "ACME roadmap sync"));
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->space_id, "acme");
  EXPECT_DOUBLE_EQ((*got)->score, 5.0) << "mentions 3.0 and the description 2.0";
}

TEST_F(Suggest, ErrorsOfTheKeyAndTheStoreAreReturned) {
  save(store());
  write_text(dir / "outside.md", "---\ntitle: Acme\n---\n");
  EXPECT_FALSE(suggest(meetings(), dir / "outside.md"));

  write_text(spaces::store_path(meetings()), "{broken");
  write_text(spaces::backup_path(meetings()), "{broken");
  const auto got = suggest(meetings(), note("new.md", "ACME roadmap sync"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, spaces::SpacesError::Unreadable);
}

}  // namespace space_suggest_test

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::calendar::meeting_spaces {
namespace space_ops_test {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

const std::string newer_text = "Your spaces were saved by a newer Pellum. Update Pellum to change them.";

class Spaces : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path meetings() const { return dir.path() / "meetings"; }
  fs::path note(const std::string& relative) {
    const fs::path p = meetings() / relative;
    fs::create_directories(p.parent_path());
    write_text(p, "---\ntitle: x\n---\n");
    return p;
  }
  Space make(const std::string& name, std::optional<std::string> color = std::nullopt) {
    auto made = create_space(meetings(), name, std::move(color), std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or(Space{});
  }
  SpacesStore stored() {
    auto store = load(meetings());
    EXPECT_TRUE(store);
    return store.value_or(SpacesStore{});
  }
};

SpaceUpdate renamed_to(std::string name) {
  SpaceUpdate u;
  u.name = std::move(name);
  return u;
}
SpaceUpdate coloured(std::string color) {
  SpaceUpdate u;
  u.color = std::move(color);
  return u;
}
SpaceUpdate described_as(std::string description) {
  SpaceUpdate u;
  u.description = std::move(description);
  return u;
}

template <class T>
std::string message(const std::expected<T, SpacesError>& r) {
  return r ? "ok" : r.error().message;
}

TEST_F(Spaces, MeetingKeys) {
  note("2025/03/standup.md");
  note("notes.MD");
  fs::create_directories(dir.path() / "outside");
  write_text(dir.path() / "outside" / "away.md", "x");
  fs::create_symlink(dir.path() / "outside" / "away.md", meetings() / "link-out.md");
  fs::create_symlink(meetings() / "2025" / "03" / "standup.md", meetings() / "link-in.md");
  fs::create_directory_symlink(meetings() / "2025", meetings() / "years");

  const std::pair<fs::path, std::string> cases[] = {
      {meetings() / "2025/03/standup.md", "2025/03/standup.md"},
      {meetings() / "2025/../2025/03/standup.md", "2025/03/standup.md"},
      {meetings() / "years/03/standup.md", "2025/03/standup.md"},
      {meetings() / "link-in.md", "2025/03/standup.md"},
      {meetings() / "notes.MD", "Choose a saved meeting."},
      {meetings() / "notes.txt", "Choose a saved meeting."},
      {meetings() / ".md", "Choose a saved meeting."},
      {meetings() / "2025", "Choose a saved meeting."},
      {meetings() / "deleted.md", "That meeting is no longer on this computer."},
      {dir.path() / "outside" / "away.md", "Choose a meeting inside your meetings folder."},
      {meetings() / "link-out.md", "Choose a meeting inside your meetings folder."},
  };
  for (const auto& [path, want] : cases) {
    auto key = meeting_key(meetings(), path);
    EXPECT_EQ(key ? *key : key.error().message, want) << path;
  }

  auto missing = meeting_key(dir.path() / "nowhere", meetings() / "2025/03/standup.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SpacesError::Io);
  EXPECT_TRUE(missing.error().message.starts_with("Could not save your spaces: meetings folder: "))
      << missing.error().message;
  // The name is judged before the disk: a missing folder still gives the name's message.
  EXPECT_EQ(message(meeting_key(dir.path() / "nowhere", "x.txt")), "Choose a saved meeting.");

  EXPECT_EQ(meeting_path_from_key("/m/", "2025/03/standup.md"), fs::path("/m/2025/03/standup.md"));
}

TEST_F(Spaces, InvalidUtf8InANameBecomesReplacementCharacters) {
  const fs::path p = note(std::string("bad-\xff.md"));
  auto key = meeting_key(meetings(), p);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, "bad-\xEF\xBF\xBD.md");
}

TEST_F(Spaces, FirstSaveMakesThePrivateFolder) {
  fs::create_directories(meetings() / ".pellum");
  fs::permissions(meetings() / ".pellum", fs::perms::all);
  make("Weekly");
  struct stat st{};
  ASSERT_EQ(::stat((meetings() / ".pellum").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store_path(meetings()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(backup_path(meetings())));
}

TEST(SpaceNames, Validation) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Weekly \u00a0  sync\u3000", "Weekly sync"},
      {"a\tb\nc", "a b c"},
      {" \u2028 ", "Give the space a name."},
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), "Keep the name under 60 characters."},
      {std::string(30, 'x') + std::string(30, 'x').replace(0, 2, "é"), "ok"},
      {"bell\u0007", "The name has characters Pellum can’t keep."},
      {"del\u007f", "The name has characters Pellum can’t keep."},
  };
  for (const auto& [text, want] : cases) {
    auto name = validate_name(text);
    if (want == "ok") {
      EXPECT_TRUE(name) << text;
      continue;
    }
    EXPECT_EQ(name ? *name : name.error().message, want) << text;
  }
  EXPECT_EQ(message(validate_name(std::string(59, 'x') + "éé")), "Keep the name under 60 characters.");
  for (const std::string bad : {"Blue", " blue", "purple", ""})
    EXPECT_EQ(message(validate_color(bad)), "Choose one of the space colors.") << bad;
  EXPECT_EQ(name_key("Café"), name_key("CAFE"));
  EXPECT_EQ(name_key("Résumé"), name_key("resume"));
}

TEST(SpaceNames, CleaningDescriptionsAndLists) {
  EXPECT_EQ(clean_description(std::string(300, 'd')), std::string(280, 'd'));
  EXPECT_EQ(clean_description("  one\r\ntwo\tthree\n  "), "one\ntwothree");
  std::string long_accents;
  for (int i = 0; i < 290; ++i) long_accents += "é";
  EXPECT_EQ(base::text::count_chars(clean_description(long_accents)), 280u);

  EXPECT_EQ(clean_list({"  alpha ", "ALPHA", "", "beta", std::string(81, 'k'), "x\u0007"}),
            (std::vector<std::string>{"alpha", "beta"}));
  std::vector<std::string> many;
  for (int i = 0; i < 35; ++i) many.push_back("k" + std::to_string(i));
  const auto kept = clean_list(many);
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.back(), "k29");
}

TEST_F(Spaces, CreateNamesAndColours) {
  const Space first = make("  Weekly   sync ");
  EXPECT_EQ(first.name, "Weekly sync");
  EXPECT_EQ(first.id.size(), 15u);
  EXPECT_TRUE(first.id.starts_with("sp-"));
  EXPECT_EQ(first.created_at.size(), std::string("2025-03-04T10:11:12+01:00").size());
  EXPECT_EQ(message(create_space(meetings(), "weekly SYNC", std::nullopt, std::nullopt)),
            "You already have a space called weekly SYNC.");
  EXPECT_EQ(message(create_space(meetings(), "Other", "Red", std::nullopt)), "Choose one of the space colors.");

  std::vector<std::string> colours = {first.color};
  for (int i = 1; i < 7; ++i) colours.push_back(make("s" + std::to_string(i)).color);
  EXPECT_EQ(colours, (std::vector<std::string>{"blue", "sage", "apricot", "amber", "red", "gray", "blue"}));
  // Down to five after two deletes: the next takes the colour at position 5.
  ASSERT_TRUE(delete_space(meetings(), first.id));
  ASSERT_TRUE(delete_space(meetings(), stored().spaces.back().id));
  EXPECT_EQ(make("after").color, "gray");
  EXPECT_EQ(make("chosen", "sage").color, "sage");

  auto again = stored();
  EXPECT_EQ(again.spaces.back().name, "chosen");
}

TEST_F(Spaces, TwoHundredSpacesAtMost) {
  SpacesStore full;
  for (int i = 0; i < 200; ++i) {
    Space space;
    space.id = "sp-" + std::to_string(i);
    space.name = "n" + std::to_string(i);
    full.spaces.push_back(space);
  }
  ASSERT_TRUE(save(meetings(), full));
  EXPECT_EQ(message(create_space(meetings(), "fresh", std::nullopt, std::nullopt)), "Pellum keeps up to 200 spaces.");
  EXPECT_EQ(stored().spaces.size(), 200u);
}

TEST_F(Spaces, Update) {
  const Space a = make("Resume");
  const Space b = make("Other");
  EXPECT_EQ(message(update_space(meetings(), b.id, renamed_to("Résumé"))), "You already have a space called Résumé.");
  // The name's test comes before the id's.
  EXPECT_EQ(message(update_space(meetings(), "sp-gone", renamed_to("résumé"))), "You already have a space called résumé.");
  EXPECT_EQ(message(update_space(meetings(), "sp-gone", renamed_to("free"))), "That space no longer exists.");
  EXPECT_EQ(message(update_space(meetings(), b.id, coloured("Red"))), "Choose one of the space colors.");

  auto renamed = update_space(meetings(), a.id, renamed_to("RESUME"));
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->name, "RESUME");

  // Only a description: the name is not looked at, even when another space now clashes.
  auto described = update_space(meetings(), b.id, described_as(std::string(300, 'd')));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->description.size(), 280u);

  SpaceUpdate lists = coloured("red");
  lists.keywords = std::vector<std::string>{" alpha ", "ALPHA", "", "beta"};
  lists.people = std::vector<std::string>{"Ann", "ann "};
  auto listed = update_space(meetings(), b.id, lists);
  ASSERT_TRUE(listed);
  const auto store = stored();
  EXPECT_EQ(store.spaces.at(1).keywords, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(store.spaces.at(1).people, (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(store.spaces.at(1).color, "red");
  EXPECT_EQ(store.spaces.at(1).id, b.id);
  EXPECT_EQ(store.spaces.at(1).created_at, b.created_at);
  EXPECT_EQ(store.spaces.at(0).name, "RESUME");
}

TEST_F(Spaces, DeleteRemovesItsAssignmentsAndDismissals) {
  const Space gone = make("Gone");
  const Space kept = make("Kept");
  for (const char* n : {"a.md", "b.md", "c.md"}) ASSERT_TRUE(assign_meeting(meetings(), note(n), gone.id, false));
  ASSERT_TRUE(assign_meeting(meetings(), note("d.md"), kept.id, true));
  ASSERT_TRUE(dismiss_suggestion(meetings(), note("d.md"), gone.id));
  ASSERT_TRUE(dismiss_suggestion(meetings(), note("e.md"), kept.id));

  auto count = delete_space(meetings(), gone.id);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3u);
  const auto store = stored();
  EXPECT_EQ(store.assignments.size(), 1u);
  EXPECT_EQ(store.assignments.at("d.md").source, AssignmentSource::Suggestion);
  EXPECT_EQ(store.dismissed, (std::map<std::string, std::string>{{"e.md", kept.id}}));
  EXPECT_EQ(message(delete_space(meetings(), gone.id)), "That space no longer exists.");
}

TEST_F(Spaces, ReorderMustBeAPermutation) {
  EXPECT_TRUE(reorder_spaces(meetings(), {}));
  const std::string a = make("a").id, b = make("b").id, c = make("c").id;
  const std::vector<std::string> refused[] = {{a, b}, {a, b, b}, {a, b, "sp-000000000000"}, {a, b, c, c}};
  for (const auto& ids : refused) EXPECT_EQ(message(reorder_spaces(meetings(), ids)), "Your spaces changed. Try again.");
  ASSERT_TRUE(reorder_spaces(meetings(), {c, a, b}));
  std::vector<std::string> order;
  for (const auto& s : stored().spaces) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{c, a, b}));
}

TEST_F(Spaces, AssignAndDismiss) {
  const Space s = make("s");
  const Space t = make("t");
  const fs::path m = note("2025/m.md");
  ASSERT_TRUE(dismiss_suggestion(meetings(), m, s.id));
  ASSERT_TRUE(dismiss_suggestion(meetings(), m, t.id));
  EXPECT_EQ(stored().dismissed.at("2025/m.md"), t.id);

  EXPECT_EQ(message(assign_meeting(meetings(), m, std::string("sp-gone"), false)), "That space no longer exists.");
  EXPECT_EQ(stored().dismissed.at("2025/m.md"), t.id);
  EXPECT_EQ(message(assign_meeting(meetings(), meetings() / "gone.md", s.id, false)),
            "That meeting is no longer on this computer.");

  ASSERT_TRUE(assign_meeting(meetings(), m, s.id, true));
  auto store = stored();
  EXPECT_EQ(store.assignments.at("2025/m.md").space, s.id);
  EXPECT_EQ(store.assignments.at("2025/m.md").source, AssignmentSource::Suggestion);
  EXPECT_FALSE(store.dismissed.contains("2025/m.md"));

  ASSERT_TRUE(assign_meeting(meetings(), m, std::nullopt, false));
  EXPECT_TRUE(stored().assignments.empty());
}

TEST_F(Spaces, MoveCarriesAssignmentAndDismissal) {
  const Space s = make("s");
  const fs::path old_note = note("2025/old.md");
  ASSERT_TRUE(assign_meeting(meetings(), old_note, s.id, false));
  ASSERT_TRUE(dismiss_suggestion(meetings(), old_note, "sp-other"));
  const Assignment before = stored().assignments.at("2025/old.md");
  fs::create_directories(meetings() / "2026");
  const fs::path new_note = meetings() / "2026" / "new.md";
  fs::rename(old_note, new_note);

  ASSERT_TRUE(move_meeting(meetings(), old_note, new_note));
  auto store = stored();
  EXPECT_EQ(store.assignments, (std::map<std::string, Assignment>{{"2026/new.md", before}}));
  EXPECT_EQ(store.dismissed, (std::map<std::string, std::string>{{"2026/new.md", "sp-other"}}));

  // From outside the folder nothing changes; from a deleted folder the meeting is unknown.
  const std::string text = read_text(store_path(meetings()));
  fs::create_directories(dir.path() / "elsewhere");
  EXPECT_TRUE(move_meeting(meetings(), dir.path() / "elsewhere" / "x.md", new_note));
  EXPECT_EQ(read_text(store_path(meetings())), text);
  EXPECT_EQ(message(move_meeting(meetings(), meetings() / "deleted-folder" / "x.md", new_note)), "Unknown meeting.");
  EXPECT_EQ(message(move_meeting(meetings(), "x.md", new_note)), "Unknown meeting.");

  // Nothing to carry still rewrites the same content, keeping the last one as backup.
  const fs::path plain = note("plain.md");
  ASSERT_TRUE(move_meeting(meetings(), meetings() / "plain-old.md", plain));
  EXPECT_EQ(read_text(store_path(meetings())), text);
  EXPECT_EQ(read_text(backup_path(meetings())), text);
}

TEST_F(Spaces, SnapshotLeavesStaleEntriesOutButInTheFile) {
  const Space s = make("s");
  const Space dropped = make("dropped");
  ASSERT_TRUE(assign_meeting(meetings(), note("live.md"), s.id, false));
  ASSERT_TRUE(assign_meeting(meetings(), note("deleted.md"), s.id, false));
  ASSERT_TRUE(assign_meeting(meetings(), note("orphan.md"), dropped.id, false));
  ASSERT_TRUE(dismiss_suggestion(meetings(), note("gone-later.md"), s.id));
  fs::remove(meetings() / "deleted.md");
  fs::remove(meetings() / "gone-later.md");
  auto store = stored();
  std::erase_if(store.spaces, [&](const Space& x) { return x.id == dropped.id; });
  ASSERT_TRUE(save(meetings(), store));

  auto view = snapshot(meetings());
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_FALSE(view->read_only);
  ASSERT_EQ(view->spaces.size(), 1u);
  EXPECT_EQ(view->spaces[0].count, 1u);
  EXPECT_EQ(view->assignments, (std::map<std::string, std::string>{{(meetings() / "live.md").string(), s.id}}));
  EXPECT_EQ(view->dismissed, (std::map<std::string, std::string>{{(meetings() / "gone-later.md").string(), s.id}}));
  EXPECT_EQ(stored().assignments.size(), 3u);

  const auto j = snapshot_json(*view);
  EXPECT_EQ(j.dump(), "{\"version\":1,\"spaces\":[{\"id\":\"" + s.id + "\",\"name\":\"s\",\"description\":\"\","
                          "\"color\":\"blue\",\"keywords\":[],\"people\":[],\"created_at\":\"" + s.created_at +
                          "\",\"count\":1}],\"assignments\":{\"" + (meetings() / "live.md").string() + "\":\"" +
                          s.id + "\"},\"dismissed\":{\"" + (meetings() / "gone-later.md").string() + "\":\"" + s.id +
                          "\"},\"read_only\":false}");
}

TEST_F(Spaces, NewerStoreIsReadOnly) {
  const std::string newer = R"({"version":2,"spaces":[{"id":"sp-1","name":"S"}]})";
  fs::create_directories(meetings() / ".pellum");
  write_text(store_path(meetings()), newer);
  const fs::path m = note("m.md");

  auto view = snapshot(meetings());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->read_only);
  EXPECT_EQ(view->version, 2u);
  EXPECT_EQ(message(create_space(meetings(), "x", std::nullopt, std::nullopt)), newer_text);
  EXPECT_EQ(message(update_space(meetings(), "sp-1", described_as("d"))), newer_text);
  EXPECT_EQ(message(delete_space(meetings(), "sp-1")), newer_text);
  EXPECT_EQ(message(reorder_spaces(meetings(), {"sp-1"})), newer_text);
  EXPECT_EQ(message(assign_meeting(meetings(), m, std::string("sp-1"), false)), newer_text);
  EXPECT_EQ(message(move_meeting(meetings(), meetings() / "old.md", m)), newer_text);
  EXPECT_EQ(message(dismiss_suggestion(meetings(), m, "sp-1")), newer_text);
  EXPECT_EQ(read_text(store_path(meetings())), newer);
}

TEST_F(Spaces, DamagedStoreWithoutBackupRefusesEveryChange) {
  fs::create_directories(meetings() / ".pellum");
  write_text(store_path(meetings()), "{broken");
  EXPECT_EQ(message(create_space(meetings(), "x", std::nullopt, std::nullopt)),
            "Your spaces file can’t be read, so Pellum won’t change it. It’s kept at " +
                store_path(meetings()).string() + ".");
  EXPECT_EQ(read_text(store_path(meetings())), "{broken");
  EXPECT_FALSE(fs::exists(backup_path(meetings())));
}

// Two processes each making spaces at once: every one of them is kept.
TEST_F(Spaces, TwoProcessesChangingAtOnceKeepBothChanges) {
  make("seed");
  constexpr int each = 15;
  test_support::Signal go;
  auto body = [&](const std::string& prefix) {
    return [&, prefix] {
      if (!go.wait()) return 2;
      for (int i = 0; i < each; ++i)
        if (!create_space(meetings(), prefix + std::to_string(i), std::nullopt, std::nullopt)) return 1;
      return 0;
    };
  };
  test_support::ForkedChild first(body("first-"));
  test_support::ForkedChild second(body("second-"));
  ASSERT_TRUE(first.started() && second.started());
  go.raise();
  go.raise();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(stored().spaces.size(), 1u + 2 * each);
}

}  // namespace space_ops_test
}  // namespace orvane::calendar::meeting_spaces

// The spaces commands called the way the pages call them, over a real spaces store in a
// temporary meetings folder, on the task runtime's pool: one table of steps through
// every command, a store written by a newer program, a damaged store left as it was,
// and a worker that fails.
#include "orvane/desktop_library/space_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_library/voice_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::space_commands {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
namespace ms = calendar::meeting_spaces;
using desktop_test_support::FakeInvoke;

dd::Grants every_command() {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& entry : dd::command_table()) names.push_back(std::string(entry.name));
  return *dd::Grants::parse(
      nlohmann::json{{"main", {{"pages", {"index.html"}}, {"commands", names}, {"events", nlohmann::json::array()}}}}
          .dump());
}

struct SpaceCommands : ::testing::Test {
  test_support::TempDir home;
  fs::path meetings = home / "meetings";
  fs::path config = home / "config.toml";
  std::function<fs::path()> folder = [this] { return meetings; };
  dd::Rows rows;
  dd::Grants grants = every_command();
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};

  SpaceCommands() {
    fs::create_directories(meetings);
    std::ofstream(config) << "output_dir = \"" << meetings.string() << "\"\n";
    bind_space_rows(rows, {[this] { return folder(); }, [this] { return &invoke.runtime(); }});
    bind_voice_rows(rows, {std::make_shared<const desktop_state::Settings>(config), [this] { return &invoke.runtime(); }});
  }

  fs::path note(std::string_view name, std::string_view title = "Weekly sync") {
    const fs::path path = meetings / name;
    std::ofstream(path) << "---\ntitle: \"" << title << "\"\ntype: meeting\ndate: 2026-03-02T10:00:00Z\n---\n\nHi.\n";
    return path;
  }
  // "ok <json>" or "error <json>", the temporary folder written as TMP and the first
  // space's id as ID.
  std::string call(const std::string& name, const nlohmann::json& payload) {
    const dd::Answer a = invoke.answer(name, payload);
    std::string text = (a.ok ? "ok " : "error ") + a.json;
    base::text::replace_all(text, home.path().string(), "TMP");
    if (!first_id.empty()) base::text::replace_all(text, first_id, "ID");
    return text;
  }
  std::string first_id;
};

TEST_F(SpaceCommands, EveryCommandAgainstTheStore) {
  const std::string a = note("a.md").string();
  const std::string outside = (home / "elsewhere.md").string();
  std::ofstream(outside) << "---\ntitle: x\n---\n";

  const dd::Answer made = invoke.answer("cmd_spaces_create", nlohmann::json{{"name", "  Planning  "}, {"description", nullptr}});
  ASSERT_TRUE(made.ok) << made.json;
  const auto space = nlohmann::json::parse(made.json);
  first_id = space["id"];
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(made.json);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "color", "keywords", "people", "created_at"}));
  EXPECT_EQ(space["name"], "Planning");
  EXPECT_EQ(space["color"], "blue");

  struct Step {
    const char* command;
    nlohmann::json payload;
    std::string want;
  };
  const Step steps[] = {
      {"cmd_spaces_create", {{"name", " "}}, R"(error "Give the space a name.")"},
      {"cmd_spaces_create", {{"color", "red"}},
       R"(error "invalid args `name` for command `cmd_spaces_create`: command cmd_spaces_create missing required key name")"},
      {"cmd_spaces_delete", {{"id", "gone"}}, R"(error "That space no longer exists.")"},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", first_id}, {"fromSuggestion", false}}, "ok null"},
      {"cmd_spaces_assign", {{"path", outside}, {"spaceId", first_id}, {"fromSuggestion", false}},
       R"(error "Choose a meeting inside your meetings folder.")"},
      {"cmd_spaces_assign", {{"path", (meetings / "gone.md").string()}, {"spaceId", first_id}, {"fromSuggestion", true}},
       R"(error "That meeting is no longer on this computer.")"},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", "gone"}, {"fromSuggestion", false}},
       R"(error "That space no longer exists.")"},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", first_id}},
       R"(error "invalid args `fromSuggestion` for command `cmd_spaces_assign`: command cmd_spaces_assign missing )"
       R"(required key fromSuggestion")"},
      {"cmd_spaces_suggest", {{"path", a}}, "ok null"},  // already in a space
      {"cmd_spaces_reorder", {{"ids", {first_id, first_id}}}, R"(error "Your spaces changed. Try again.")"},
      {"cmd_spaces_reorder", {{"ids", nlohmann::json::array()}}, R"(error "Your spaces changed. Try again.")"},
      {"cmd_spaces_reorder", {{"ids", {first_id}}}, "ok null"},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", nullptr}, {"fromSuggestion", false}}, "ok null"},
      {"cmd_spaces_dismiss", {{"path", a}, {"spaceId", first_id}}, "ok null"},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", first_id}, {"fromSuggestion", true}}, "ok null"},
      {"cmd_spaces_delete", {{"id", first_id}}, "ok 1"},
      {"cmd_spaces_delete", {{"id", first_id}}, R"(error "That space no longer exists.")"},
  };
  for (const Step& s : steps) EXPECT_EQ(call(s.command, s.payload), s.want) << s.command << " " << s.payload.dump();

  const auto snapshot = ms::snapshot(meetings);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->spaces.empty());
  EXPECT_TRUE(snapshot->assignments.empty());
}

TEST_F(SpaceCommands, ASuggestionInDeclaredOrderAndNullWhenNothingFits) {
  const dd::Answer made = invoke.answer("cmd_spaces_create", nlohmann::json{{"name", "Acme"}});
  ASSERT_TRUE(made.ok) << made.json;
  first_id = nlohmann::json::parse(made.json)["id"];
  ASSERT_TRUE(ms::update_space(meetings, first_id, ms::SpaceUpdate{.keywords = std::vector<std::string>{"acme"}}));
  EXPECT_EQ(call("cmd_spaces_delete", {{"id", "gone"}}), R"(error "That space no longer exists.")");

  EXPECT_EQ(call("cmd_spaces_suggest", {{"path", note("lunch.md", "Lunch").string()}}), "ok null");
  const std::string fits = call("cmd_spaces_suggest", {{"path", note("acme.md", "Acme roadmap review").string()}});
  ASSERT_TRUE(fits.starts_with(R"(ok {"space_id":"ID","space_name":"Acme","score":)")) << fits;
  EXPECT_NE(fits.find(R"("reasons":[)"), std::string::npos) << fits;
}

TEST_F(SpaceCommands, ANewerStoreRefusesEveryChangeAndStillShows) {
  const std::string a = note("a.md").string();
  const fs::path store = ms::store_path(meetings);
  fs::create_directories(store.parent_path());
  std::ofstream(store) << R"({"version":2,"spaces":[{"id":"s1","name":"Later"}],"assignments":{},"dismissed":{}})";
  const std::string before = *base::util::read_file(store);
  const std::string newer = R"(error "Your spaces were saved by a newer Pellum. Update Pellum to change them.")";
  const std::pair<const char*, nlohmann::json> changes[] = {
      {"cmd_spaces_create", {{"name", "Mine"}}},
      {"cmd_spaces_delete", {{"id", "s1"}}},
      {"cmd_spaces_reorder", {{"ids", {"s1"}}}},
      {"cmd_spaces_assign", {{"path", a}, {"spaceId", "s1"}, {"fromSuggestion", false}}},
      {"cmd_spaces_dismiss", {{"path", a}, {"spaceId", "s1"}}},
  };
  for (const auto& [command, payload] : changes) EXPECT_EQ(call(command, payload), newer) << command;
  EXPECT_EQ(*base::util::read_file(store), before);
  const dd::Answer state = invoke.answer("cmd_spaces_state", nlohmann::json::object());
  ASSERT_TRUE(state.ok) << state.json;
  EXPECT_EQ(nlohmann::json::parse(state.json)["read_only"], true);
}

TEST_F(SpaceCommands, ADamagedStoreIsLeftByteForByte) {
  const fs::path store = ms::store_path(meetings);
  fs::create_directories(store.parent_path());
  const std::string damaged = "{\"version\":1,\"spaces\":[{\"id\":";
  std::ofstream(store, std::ios::binary) << damaged;
  EXPECT_EQ(call("cmd_spaces_create", {{"name", "Mine"}}),
            R"(error "Your spaces file can’t be read, so Pellum won’t change it. It’s kept at )"
            R"(TMP/meetings/.pellum/spaces.json.")");
  EXPECT_EQ(*base::util::read_file(store), damaged);
  EXPECT_FALSE(fs::exists(ms::backup_path(meetings)));
}

TEST_F(SpaceCommands, AFailedWorkerIsTheCommandsError) {
  folder = []() -> fs::path { throw std::runtime_error("no settings"); };
  EXPECT_EQ(call("cmd_spaces_delete", {{"id", "s1"}}), R"(error "Spaces worker failed: no settings")");
}

}  // namespace
}  // namespace orvane::desktop_library::space_commands

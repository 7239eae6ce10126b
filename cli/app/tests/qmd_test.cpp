// `pellum qmd status|cleanup` through the real binary, with a private PATH that holds
// no `qmd`, or a fake one keeping its registry as files: "<name>.path" holds a
// collection's path, "<name>.noshow" makes its show fail, "<name>.sticky" makes its
// removal a no-op, and "list.override" replaces the list output. Every call is logged.
#include <gtest/gtest.h>

#include "program.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"

namespace orvane::cli_app {
namespace qmd_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

constexpr std::string_view fake_qmd = R"qmd(s="$QMD_STATE"
echo "$*" >> "$s/calls"
case "$1 $2" in
  'collection list')
    if [ -f "$s/list.override" ]; then cat "$s/list.override"; exit 0; fi
    n=0; for f in "$s"/*.path; do [ -f "$f" ] && n=$((n+1)); done
    if [ $n -eq 0 ]; then echo 'No collections found.'; echo "Run 'qmd collection add .' to create one."; exit 0; fi
    echo "Collections ($n):"; echo
    for f in "$s"/*.path; do [ -f "$f" ] || continue; c=$(basename "$f" .path); echo "$c (qmd://$c/)"; echo '  Pattern: **/*.md'; done ;;
  'collection show')
    if [ -f "$s/$3.path" ] && [ ! -f "$s/$3.noshow" ]; then echo "Collection: $3"; echo "  Path: $(cat "$s/$3.path")"; exit 0; fi
    exit 1 ;;
  'collection remove')
    [ -f "$s/$3.sticky" ] || rm -f "$s/$3.path" ;;
esac
exit 0)qmd";

constexpr std::string_view disabled_line =
    "Persistent QMD indexing is disabled; Pellum search uses a process-private live projection.\n";

class QmdCommand : public ::testing::Test {
 protected:
  QmdCommand() {
    fs::create_directories(bin);
    fs::create_directories(state);
    meetings = home.meetings_folder();
    // The PATH is this folder alone, so a `qmd` installed on the machine is never found;
    // the fake's helpers are linked in.
    for (const std::string tool : {"basename", "cat", "rm"})
      fs::create_symlink(fs::exists("/usr/bin/" + tool) ? "/usr/bin/" + tool : "/bin/" + tool, bin / tool);
  }
  void install_fake() const { orvane::test_support::write_script(bin / "qmd", std::string(fake_qmd)); }
  void registered(const std::string& name, const std::string& path) const {
    orvane::test_support::write_text(state / (name + ".path"), path);
  }
  void mark(const std::string& name, std::string_view kind) const {
    orvane::test_support::write_text(state / (name + "." + std::string(kind)), "");
  }
  Outcome run(const std::vector<std::string>& args) const {
    return home.run(args, {{"PATH", bin.string()}, {"QMD_STATE", state.string()}});
  }
  std::string calls() const { return slurp(state / "calls"); }
  fs::path mirror() const { return home.data() / knowledge::qmd_mirror_name; }

  Home home;
  fs::path bin = home.root() / "bin";
  fs::path state = home.root() / "qmd-state";
  fs::path meetings;
};

TEST_F(QmdCommand, WithoutQmdAndWithoutAMirrorThereIsNothingToCleanUp) {
  for (const std::string action : {"status", "cleanup"}) {
    const auto ran = run({"qmd", action});
    EXPECT_EQ(ran.code(), 0) << ran.err;
    EXPECT_EQ(ran.err, std::string(disabled_line) +
                           "No Pellum-owned QMD registration or policy mirror is present, and the qmd registry could "
                           "not be reached. There is nothing to clean up.\n");
    const std::string canonical = fs::canonical(meetings).string();
    EXPECT_EQ(ran.out, "{\n"
                       "  \"schema_version\": 2,\n"
                       "  \"persistence_enabled\": false,\n"
                       "  \"cleanup_only\": true,\n"
                       "  \"cleanup_confirmed\": true,\n"
                       "  \"qmd_available\": false,\n"
                       "  \"output_dir\": \"" + canonical + "\",\n"
                       "  \"policy_mirror\": \"" + mirror().string() + "\",\n"
                       "  \"target_collection\": \"orvane\",\n"
                       "  \"registered\": false,\n"
                       "  \"physically_registered\": false,\n"
                       "  \"attested\": false,\n"
                       "  \"matching_collections\": [],\n"
                       "  \"unsafe_registrations\": [],\n"
                       "  \"preserved_uninspectable_registrations\": [],\n"
                       "  \"config_engine\": \"builtin\",\n"
                       "  \"config_collection\": null\n"
                       "}\n");
  }
}

TEST_F(QmdCommand, AMirrorLeftWithoutQmdCannotBeAttestedAndFailsOnlyTheCleanup) {
  fs::create_directories(mirror());
  orvane::test_support::write_text(mirror() / "note.md", "plaintext we cannot prove ours\n");
  const auto status = run({"qmd", "status"});
  EXPECT_EQ(status.code(), 0) << status.err;
  EXPECT_EQ(status.err, std::string(disabled_line) +
                            "Legacy QMD registry cleanup could not be attested because qmd is unavailable.\n");
  EXPECT_NE(status.out.find("\"cleanup_confirmed\": false"), std::string::npos) << status.out;
  const auto cleanup = run({"qmd", "cleanup"});
  EXPECT_EQ(cleanup.code(), 1);
  // The report comes first, then the failure.
  EXPECT_EQ(cleanup.out, status.out);
  EXPECT_NE(cleanup.err.find("Error: Persistent QMD indexing is disabled, but legacy cleanup could not be fully "
                             "confirmed"),
            std::string::npos)
      << cleanup.err;
  EXPECT_TRUE(fs::exists(mirror() / "note.md"));
}

TEST_F(QmdCommand, OursGoesAForeignCollectionStaysAndAnUninspectableOneIsKeptAndNamed) {
  install_fake();
  const fs::path foreign = home.root() / "their-notes";
  fs::create_directories(foreign);
  registered("old-meetings", meetings.string());
  registered("notes", foreign.string());
  registered("mystery\x1b[2J", "/nowhere");
  mark("mystery\x1b[2J", "noshow");
  registered("gone", (home.root() / "missing").string());
  registered("--all", foreign.string());
  const auto ran = run({"qmd", "status"});
  EXPECT_EQ(ran.code(), 0) << ran.err;
  // The escape sequence a collection's name carries reaches the terminal inert.
  EXPECT_EQ(ran.err, std::string(disabled_line) +
                         "Legacy Pellum-owned QMD cleanup could not be fully confirmed.\n"
                         "WARNING: unrelated uninspectable QMD collection(s) were preserved: --all, gone, "
                         "mystery\\x1B[2J.\n");
  EXPECT_NE(ran.out.find("    {\n      \"name\": \"gone\",\n      "
                         "\"path\": \"" + (home.root() / "missing").string() +
                         "\"\n    },\n    {\n      \"name\": \"mystery\\u001b[2J\",\n      \"path\": null\n    }\n  ]"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\"attested\": false"), std::string::npos);
  EXPECT_NE(ran.out.find("\"qmd_available\": true"), std::string::npos);
  // The one over the meetings folder is gone, the others are not; with collections it
  // could not look into, the target name was removed as well, just in case.
  EXPECT_FALSE(fs::exists(state / "old-meetings.path"));
  EXPECT_TRUE(fs::exists(state / "notes.path"));
  EXPECT_TRUE(fs::exists(state / "mystery\x1b[2J.path"));
  EXPECT_TRUE(fs::exists(state / "gone.path"));
  EXPECT_NE(calls().find("collection remove orvane\n"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("collection remove notes"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("collection remove mystery"), std::string::npos) << calls();
  // A name `qmd` would take for an option is never handed back to it.
  EXPECT_EQ(calls().find("--all"), std::string::npos) << calls();
}

TEST_F(QmdCommand, TheTargetIsRemovedAndReportedAndTheCleanupConfirmed) {
  install_fake();
  const fs::path elsewhere = home.root() / "anywhere";
  fs::create_directories(elsewhere);
  registered("orvane", elsewhere.string());
  const auto ran = run({"qmd", "cleanup"});
  EXPECT_EQ(ran.code(), 0) << ran.err;
  EXPECT_EQ(ran.err, std::string(disabled_line) +
                         "Legacy Pellum-owned QMD registration and mirror cleanup is confirmed.\n"
                         "Remediation removed legacy Pellum-owned registration(s): orvane.\n");
  EXPECT_NE(ran.out.find("\"unsafe_registrations\": [\n    {\n      \"name\": \"orvane\",\n      \"path\": \"" +
                         elsewhere.string() + "\"\n    }\n  ]"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\"cleanup_confirmed\": true"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\"attested\": true"), std::string::npos) << ran.out;
  EXPECT_FALSE(fs::exists(state / "orvane.path"));
}

TEST_F(QmdCommand, FailuresEndTheRunBeforeAnyReport) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"removal never confirmed",
       [&] {
         registered("orvane", meetings.string());
         mark("orvane", "sticky");
       },
       {"qmd", "cleanup"},
       "QMD removal could not be confirmed"},
      {"two announced, one listed",
       [&] {
         orvane::test_support::write_text(state / "list.override", "Collections (2):\n\norvane (qmd://orvane/)\n");
       },
       {"qmd", "status"},
       "QMD registry list output was malformed"},
      {"a target that is no collection name", [] {}, {"qmd", "status", "--collection", "../x"},
       "QMD collection target is invalid"},
      {"an unknown action", [] {}, {"qmd", "frobnicate"}, "Unknown qmd action: frobnicate. Use status or cleanup."},
  };
  install_fake();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::create_directories(state);
    c.arrange();
    const auto ran = run(c.args);
    EXPECT_EQ(ran.code(), 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("Error: " + c.error + "\n"), std::string::npos) << ran.err;
  }
}

TEST_F(QmdCommand, TheCheckedOrderIsTargetThenSettingsThenAction) {
  home.write_config("output_dir = [\n");
  const auto bad_target = run({"qmd", "frobnicate", "--collection", "bad/name"});
  EXPECT_NE(bad_target.err.find("QMD collection target is invalid"), std::string::npos) << bad_target.err;
  const auto bad_settings = run({"qmd", "frobnicate"});
  EXPECT_EQ(bad_settings.code(), 1);
  EXPECT_EQ(bad_settings.err.find("Unknown qmd action"), std::string::npos) << bad_settings.err;
}

TEST_F(QmdCommand, RegisterIsRefusedAfterTheCleanupRuns) {
  install_fake();
  registered("orvane", meetings.string());
  const auto ran = run({"qmd", "register"});
  EXPECT_EQ(ran.code(), 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("Error: " + std::string(knowledge::qmd_disabled_message) + "\n"), std::string::npos)
      << ran.err;
  EXPECT_FALSE(fs::exists(state / "orvane.path"));
  fs::create_directories(mirror());
  orvane::test_support::write_text(mirror() / "note.md", "kept\n");
  const auto unconfirmed = run({"qmd", "register"});
  EXPECT_NE(unconfirmed.err.find(std::string(knowledge::qmd_disabled_message) +
                                 "; legacy cleanup could not be fully confirmed\n"),
            std::string::npos)
      << unconfirmed.err;
}

TEST_F(QmdCommand, ALegacySearchSettingIsPointedOut) {
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[search]\nengine = \"QMD\"\n");
  const auto ran = run({"qmd", "status"});
  EXPECT_EQ(ran.code(), 0) << ran.err;
  EXPECT_NE(ran.err.find("Legacy QMD search configuration is ignored and may be removed from config.toml.\n"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.out.find("\"config_engine\": \"QMD\""), std::string::npos) << ran.out;
}

}  // namespace qmd_cli_test
}  // namespace orvane::cli_app

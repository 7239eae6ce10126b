#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/paths.hpp"
#include "orvane/knowledge/mirror_inventory.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/knowledge/qmd_runner.hpp"
#include "scratch.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;

QmdDeadline in_seconds(int s) { return std::chrono::steady_clock::now() + std::chrono::seconds(s); }

std::string revision_of(std::string_view bytes) { return *source_revision(bytes); }

// A mirror directory as earlier versions wrote it: the files and a marker naming them.
void write_mirror(const fs::path& dir, const std::map<std::string, std::string>& files) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  std::string sources;
  for (const auto& [path, bytes] : files) {
    test::write(dir / path, bytes);
    sources += fmt::format("{}\"{}\":\"{}\"", sources.empty() ? "" : ",", path, revision_of(bytes));
  }
  test::write(dir / ".orvane-policy-mirror-v1.json",
        fmt::format(R"({{"schema":2,"source":"configured-meeting-corpus","policy":"normal-only-strict-frontmatter-no-links","sources":{{{}}}}})",
                    sources));
}

std::expected<MirrorInventory, KnowledgeError> inventory_of(const fs::path& dir) {
  auto handle = open_retirement_directory(dir);
  if (!handle) return knowledge_error(handle.error().text());
  return inventory_mirror_root(handle->get(), in_seconds(30));
}

std::expected<QmdMirrorMarker, KnowledgeError> marker_of(const fs::path& dir) {
  auto handle = open_retirement_directory(dir);
  auto inventory = inventory_mirror_root(handle->get(), in_seconds(30));
  if (!inventory) return std::unexpected(inventory.error());
  return verify_mirror_marker(handle->get(), in_seconds(30), *inventory);
}

// ---- Parsing --------------------------------------------------------------------

TEST(QmdListParse, AcceptsTheFormsQmdPrintsAndRefusesTheRest) {
  const std::string malformed = "QMD registry list output was malformed";
  struct Case {
    std::string output;
    std::expected<std::vector<std::string>, KnowledgeError> want;
  };
  const std::vector<Case> cases = {
      {"Collections (2):\n\nnotes (qmd://notes/)\n  Pattern: **/*.md\n  Files: 3\nwork (qmd://work/)\r\n",
       std::vector<std::string>{"notes", "work"}},
      {"Collections (+1):\nnotes (qmd://notes/)\n  [excluded]\n", std::vector<std::string>{"notes"}},
      {"No collections\n", std::vector<std::string>{}},
      {"No collections found.\n\nRun 'qmd collection add .' to create one.\n", std::vector<std::string>{}},
      {"No collections found. Run 'qmd collection add .' to create one.\n", std::vector<std::string>{}},
      {"No collections found.\n", knowledge_error(malformed)},
      {"No collections\nRun 'qmd collection add .' to create one.\n", knowledge_error(malformed)},
      {"Collections (2):\nnotes (qmd://notes/)\n", knowledge_error(malformed)},
      {"notes (qmd://notes/)\n", knowledge_error(malformed)},
      {"Collections (1):\nnotes (qmd://notes/\n", knowledge_error(malformed)},
      {"Collections (0):\n  Pattern: x\n", knowledge_error(malformed)},
      {"Collections (1):\nCollections (1):\nnotes (qmd://notes/)\n", knowledge_error(malformed)},
      {"Collections (1):\nnotes (qmd://notes/)\nsomething else\n", knowledge_error(malformed)},
      {"", knowledge_error(malformed)},
      {"Collections (129):\n", knowledge_error("QMD registry collection budget exceeded")},
      {"Collections (99999999999999999999999):\n", knowledge_error("QMD registry collection budget exceeded")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_qmd_collection_list(c.output), c.want) << c.output;
}

TEST(QmdShowParse, TakesOneAbsolutePathOnly) {
  EXPECT_EQ(parse_qmd_collection_path("Collection: a\n  Path:  /home/u/notes \n"), "/home/u/notes");
  EXPECT_EQ(parse_qmd_collection_path("Path: /a\nPath: /b\n"), std::nullopt);
  EXPECT_EQ(parse_qmd_collection_path("Path: notes\n"), std::nullopt);
  EXPECT_EQ(parse_qmd_collection_path("Path:\n"), std::nullopt);
  EXPECT_EQ(parse_qmd_collection_path("Name: a\n"), std::nullopt);
}

// ---- The runner -----------------------------------------------------------------

struct RunnerTest : ::testing::Test {
  orvane::test_support::TempDir dir;
  fs::path calls = dir.path() / "calls";
  SystemQmdRunner runner_for(const std::string& body) {
    return {orvane::test_support::write_script(dir.path() / "qmd", fmt::format("echo \"$*\" >> '{}'\n{}", calls.string(), body))
                .string()};
  }
  std::expected<QmdOutput, QmdRunError> run(const SystemQmdRunner& runner, QmdDeadline deadline = in_seconds(30)) {
    const std::vector<std::string> args{"collection", "list"};
    return runner.run_until(args, deadline);
  }
};

TEST_F(RunnerTest, StreamsAreHeldToTheirBudgets) {
  auto ok = run(runner_for("head -c 65536 /dev/zero >&2; printf 'out'; exit 3"));
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->stdout_text, "out");
  EXPECT_FALSE(ok->success);

  auto err = run(runner_for("head -c 65537 /dev/zero >&2"));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "QMD command stderr resource budget exceeded");

  auto out = run(runner_for("head -c 524289 /dev/zero"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "QMD command stdout resource budget exceeded");
}

TEST_F(RunnerTest, RunsInTheRootWithInvalidUtf8Replaced) {
  auto ran = run(runner_for("pwd; printf 'a\\377b'"));
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_text, "/\na\xEF\xBF\xBD" "b");
  EXPECT_TRUE(ran->success);
}

TEST_F(RunnerTest, AChildOutlivingTheDeadlineIsKilledAndReported) {
  auto ran = run(runner_for("sleep 60"), std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().text(), "QMD command exceeded the registry operation deadline");
}

TEST_F(RunnerTest, APassedDeadlineRunsNothing) {
  QmdRegistryBudget budget{std::chrono::steady_clock::now() - std::chrono::seconds(1), 0, runner_for(""), false};
  auto ran = run_qmd_registry_command(budget, {"collection", "list"});
  EXPECT_EQ(ran.error().text(), "QMD command exceeded the registry operation deadline");
  EXPECT_FALSE(fs::exists(calls));

  QmdRegistryBudget spent{in_seconds(30), qmd_command_budget, budget.runner, false};
  EXPECT_EQ(run_qmd_registry_command(spent, {"collection", "list"}).error().text(), "QMD registry command budget exceeded");
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(RunnerTest, AMissingProgramIsNotFound) {
  auto ran = run(SystemQmdRunner{(dir.path() / "absent" / "qmd").string()});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, QmdRunError::Kind::execution);
  EXPECT_EQ(ran.error().io_kind, IoErrorKind::NotFound);
}

// ---- Inventory and marker -------------------------------------------------------

struct MirrorTest : ::testing::Test {
  orvane::test_support::TempDir dir;
  fs::path mirror = dir.path() / "mirror";
};

TEST_F(MirrorTest, MarkerChecksAccountForEveryEntry) {
  write_mirror(mirror, {});
  EXPECT_TRUE(marker_of(mirror).has_value());

  fs::remove_all(mirror);
  write_mirror(mirror, {{"a/b.md", "hello"}});
  auto marker = marker_of(mirror);
  ASSERT_TRUE(marker.has_value()) << marker.error().text();
  EXPECT_EQ(marker->sources.size(), 1u);

  fs::create_directory(mirror / "c");
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror ownership marker was incomplete");
  fs::remove(mirror / "c");

  test::write(mirror / "a" / "b.md", "changed");
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror ownership marker did not match plaintext bytes");
  test::write(mirror / "a" / "b.md", "hello");

  test::write(mirror / "stray.md", "x");
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror ownership marker was incomplete");
  fs::remove(mirror / "stray.md");

  // The receipt is inventoried but not part of what the marker names.
  test::write(mirror / ".orvane-retirement-receipt-v1.json", retirement_receipt);
  EXPECT_TRUE(marker_of(mirror).has_value());
}

TEST_F(MirrorTest, MarkerRefusesDuplicatesAndForeignFields) {
  test::write(mirror / "a" / "b.md", "hello");
  const std::string rev = revision_of("hello");
  const auto marker_with = [&](std::string_view sources, int schema = 2) {
    test::write(mirror / ".orvane-policy-mirror-v1.json",
          fmt::format(R"({{"schema":{},"source":"configured-meeting-corpus","policy":"normal-only-strict-frontmatter-no-links","sources":{{{}}}}})",
                      schema, sources));
  };
  marker_with(fmt::format(R"("a/b.md":"{0}","a//b.md":"{0}")", rev));
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror ownership marker duplicated a source");
  marker_with(fmt::format(R"("a/b.md":"{}")", rev), 1);
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror plaintext lacked valid ownership provenance");
  marker_with(fmt::format(R"("a/c.md":"{}")", rev));
  EXPECT_EQ(marker_of(mirror).error().text(), "QMD mirror ownership marker was incomplete");
}

TEST(MarkerSourcePath, OnlyPlainRelativeMarkdownNames) {
  for (std::string_view bad : {"notes.MD", "./a.md", "../a.md", ".md", "", "/a.md", "a\\b.md", "a/../b.md", "a/"})
    EXPECT_EQ(validate_marker_source_path(bad).error().text(), "QMD mirror ownership marker contained an invalid source path")
        << bad;
  EXPECT_EQ(validate_marker_source_path("a//b.md"), "a/b.md");
  EXPECT_EQ(validate_marker_source_path("x.y.md"), "x.y.md");
}

TEST_F(MirrorTest, InventoryRefusesLinksAndUnboundedFiles) {
  const auto fresh = [&] {
    fs::remove_all(mirror);
    fs::create_directories(mirror / "sub");
    test::write(mirror / "sub" / "a.md", "a");
  };
  fresh();
  auto inventory = inventory_of(mirror);
  ASSERT_TRUE(inventory.has_value()) << inventory.error().text();
  ASSERT_EQ(inventory->size(), 2u);
  EXPECT_EQ((*inventory)[1].path, "sub/a.md");
  EXPECT_EQ((*inventory)[1].digest, revision_of("a"));

  fs::create_symlink("a.md", mirror / "sub" / "link.md");
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext contained a symbolic link");

  fresh();
  fs::create_hard_link(mirror / "sub" / "a.md", dir.path() / "second");
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext file was not uniquely bounded");
  fs::remove(dir.path() / "second");

  fresh();
  fs::resize_file((test::write(mirror / "big.md", ""), mirror / "big.md"), mirror_file_budget + 1);
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext file was not uniquely bounded");
  fs::resize_file(mirror / "big.md", mirror_file_budget);
  EXPECT_TRUE(inventory_of(mirror).has_value());

  fresh();
  ASSERT_EQ(::mkfifo((mirror / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext contained an unsupported entry");
}

TEST_F(MirrorTest, InventoryDepthAndTotalBytesAreBounded) {
  fs::path deep = mirror;
  for (int i = 0; i < 31; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_TRUE(inventory_of(mirror).has_value());
  fs::create_directory(deep / "d");
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext exceeded the safe cleanup depth");

  // Each file is hashed twice: 16 files of 16 MiB fill the budget exactly, a 17th passes it.
  fs::remove_all(mirror);
  fs::create_directories(mirror);
  for (int i = 0; i < 16; ++i) {
    test::write(mirror / fmt::format("f{}.md", i), "");
    fs::resize_file(mirror / fmt::format("f{}.md", i), mirror_file_budget);
  }
  EXPECT_TRUE(inventory_of(mirror).has_value());
  test::write(mirror / "g.md", "x");
  EXPECT_EQ(inventory_of(mirror).error().text(), "QMD mirror plaintext exceeded the safe cleanup byte budget");
}

TEST_F(MirrorTest, ExactReadRefusesAFileThatChanged) {
  write_mirror(mirror, {{"a/b.md", "hello"}});
  auto handle = open_retirement_directory(mirror);
  auto inventory = inventory_mirror_root(handle->get(), in_seconds(30));
  ASSERT_TRUE(inventory.has_value());
  EXPECT_EQ(cleanup_mirror_file(handle->get(), in_seconds(30), "a/b.md", *inventory, 100), "hello");
  EXPECT_EQ(cleanup_mirror_file(handle->get(), in_seconds(30), "a/b.md", *inventory, 4).error().text(),
            "QMD mirror plaintext file exceeded its byte budget");
  EXPECT_EQ(cleanup_mirror_file(handle->get(), in_seconds(30), "a/c.md", *inventory, 100).error().text(),
            "QMD mirror plaintext file was not inventoried");
  test::write(mirror / "a" / "b.md.new", "jello");
  fs::rename(mirror / "a" / "b.md.new", mirror / "a" / "b.md");
  EXPECT_EQ(cleanup_mirror_file(handle->get(), in_seconds(30), "a/b.md", *inventory, 100).error().text(),
            "QMD mirror plaintext file changed during cleanup");
}

TEST_F(MirrorTest, OnlyTheMirrorItselfCountsAsTheMirror) {
  fs::create_directories(mirror);
  fs::create_directories(dir.path() / "other");
  fs::create_directory_symlink(mirror, dir.path() / "alias");
  const std::string m = mirror.string();
  struct Case {
    std::string path;
    bool is_mirror;
  };
  const Case cases[] = {{m, true},
                        {m + "/", true},
                        {dir.path().string() + "//mirror", true},
                        {(dir.path() / "alias").string(), false},
                        {(dir.path() / "other").string(), false},
                        {"mirror", false},
                        {m + "/missing", false}};
  for (const auto& c : cases) EXPECT_EQ(qmd_path_is_exact_policy_mirror(c.path, mirror), c.is_mirror) << c.path;
  EXPECT_TRUE(qmd_path_is_uninspectable(dir.path() / "alias"));
  EXPECT_FALSE(qmd_path_is_uninspectable(dir.path() / "other"));
}

// ---- The refresh, against a fake `qmd` ------------------------------------------

// A `qmd` that keeps its registry in a file ("name path" lines), records every call
// and leaves alone the names listed in "sticky".
struct RefreshTest : ::testing::Test {
  test::Scratch scratch;
  fs::path state = scratch.dir.path() / "qmd-state";
  fs::path bin = scratch.dir.path() / "bin";
  orvane::test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (scratch.dir.path() / "data").string()};
  fs::path data = base::data_dir();
  fs::path mirror = data / "qmd-policy-mirror";
  orvane::test_support::ScopedEnv path_env{"PATH", bin.string() + ":/usr/bin:/bin"};

  RefreshTest() {
    fs::create_directories(state);
    fs::create_directories(data);
    test::write(state / "registry", "");
    orvane::test_support::write_script(bin / "qmd", fmt::format(R"SH(D='{}'
echo "$*" >> "$D/calls"
case "$1 $2" in
"collection list")
  n=$(grep -c . "$D/registry")
  if [ "$n" = 0 ]; then echo "No collections"; exit 0; fi
  echo "Collections ($n):"
  while read name path; do echo "$name (qmd://$name/)"; echo "  Pattern: **/*.md"; done < "$D/registry" ;;
"collection show")
  line=$(grep "^$3 " "$D/registry") || exit 1
  echo "Collection: $3"; echo "  Path: ${{line#* }}" ;;
"collection remove")
  [ -f "$D/sticky" ] && grep -qx "$3" "$D/sticky" && exit 0
  grep -v "^$3 " "$D/registry" > "$D/registry.new"; mv "$D/registry.new" "$D/registry" ;;
esac)SH",
                                                            state.string()));
    scratch.config.search.qmd_collection = "pellum";
  }
  void registry(std::string_view lines) { test::write(state / "registry", lines); }
  std::string calls() { return fs::exists(state / "calls") ? test::read(state / "calls") : ""; }
  std::vector<fs::path> retired() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with(".qmd-policy-mirror.retired-")) found.push_back(e.path());
    return found;
  }
};

TEST_F(RefreshTest, AnUnsetCollectionTouchesNothing) {
  scratch.config.search.qmd_collection.reset();
  write_mirror(mirror, {{"a.md", "x"}});
  EXPECT_EQ(refresh_qmd_collection(scratch.config), "no QMD collection is configured");
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(fs::exists(data / "qmd-policy-mirror.lock"));
  EXPECT_TRUE(fs::exists(mirror / "a.md"));
}

TEST_F(RefreshTest, RetiresOwnRegistrationsAndPlaintextOnceAndLeavesForeignOnes) {
  fs::create_directories(scratch.dir.path() / "other");
  write_mirror(mirror, {{"2026/a.md", "meeting a"}, {"b.md", "meeting b"}});
  registry(fmt::format("mirror {}\nnotes {}\npellum /nowhere\nold {}\nmeet {}\n", mirror.string(),
                       (scratch.dir.path() / "other").string(), (scratch.dir.path() / "other").string(),
                       scratch.config.output_dir.string()));
  test::write(data / "qmd-owned-target-v1.json", R"({"schema":1,"target":"old"})");

  EXPECT_EQ(refresh_qmd_collection(scratch.config), qmd_disabled_message);
  EXPECT_EQ(test::read(state / "registry"), fmt::format("notes {}\n", (scratch.dir.path() / "other").string()));
  EXPECT_FALSE(fs::exists(data / "qmd-owned-target-v1.json"));
  EXPECT_FALSE(fs::exists(mirror));
  const auto claimed = retired();
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].filename().string().size(), std::string_view(".qmd-policy-mirror.retired-").size() + 32);
  EXPECT_EQ(test::read(claimed[0] / "2026" / "a.md"), "meeting a");
  EXPECT_EQ(test::read(claimed[0] / ".orvane-retirement-receipt-v1.json"), retirement_receipt);
  EXPECT_EQ(test::mode_of(claimed[0] / ".orvane-retirement-receipt-v1.json") & 0777, 0600u);
  EXPECT_EQ(calls().find("collection remove notes"), std::string::npos);

  // A second run only lists and re-validates.
  fs::remove(state / "calls");
  const auto inode = orvane::test_support::inode_of(claimed[0]);
  EXPECT_EQ(refresh_qmd_collection(scratch.config), qmd_disabled_message);
  EXPECT_EQ(retired(), claimed);
  EXPECT_EQ(orvane::test_support::inode_of(claimed[0]), inode);
  EXPECT_EQ(calls(),
            "collection list\ncollection show notes\n"
            "collection remove pellum\ncollection show pellum\ncollection list\n"
            "collection list\ncollection show notes\n");
}

TEST_F(RefreshTest, AMissingProgramStillRetiresThePlaintext) {
  fs::remove(bin / "qmd");
  write_mirror(mirror, {{"a.md", "x"}});
  const std::string said = refresh_qmd_collection(scratch.config);
  EXPECT_NE(said, qmd_disabled_message);
  EXPECT_FALSE(said.empty());
  EXPECT_FALSE(fs::exists(mirror));
  EXPECT_EQ(retired().size(), 1u);
}

TEST_F(RefreshTest, AForeignCollectionBehindALinkKeepsFailingAndIsNeverRemoved) {
  fs::create_directories(scratch.dir.path() / "real");
  fs::create_directory_symlink(scratch.dir.path() / "real", scratch.dir.path() / "via");
  registry(fmt::format("foreign {}\n", (scratch.dir.path() / "via").string()));
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(refresh_qmd_collection(scratch.config), "Pellum-owned QMD registrations could not be confirmed disabled");
  EXPECT_EQ(calls().find("remove foreign"), std::string::npos);
  EXPECT_EQ(test::read(state / "registry"), fmt::format("foreign {}\n", (scratch.dir.path() / "via").string()));
}

TEST_F(RefreshTest, AnUnconfirmedRemovalKeepsTheOwnershipMarker) {
  registry("pellum /somewhere\n");
  test::write(state / "sticky", "pellum\n");
  test::write(data / "qmd-owned-target-v1.json", R"({"schema":1,"target":"pellum"})");
  EXPECT_EQ(refresh_qmd_collection(scratch.config), "one or more unsafe QMD collections could not be confirmed removed");
  EXPECT_TRUE(fs::exists(data / "qmd-owned-target-v1.json"));
}

TEST_F(RefreshTest, AMalformedOwnershipMarkerSkipsTheRegistryButNotThePlaintext) {
  write_mirror(mirror, {{"a.md", "x"}});
  for (std::string_view marker : {R"({"schema":2,"target":"old"})", R"({"schema":1,"target":"has space"})"}) {
    test::write(data / "qmd-owned-target-v1.json", marker);
    EXPECT_EQ(refresh_qmd_collection(scratch.config), "QMD ownership marker was malformed");
  }
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(retired().size(), 1u);
  EXPECT_TRUE(fs::exists(data / "qmd-owned-target-v1.json"));
}

TEST_F(RefreshTest, AMirrorThatCannotBeProvenIsPreservedWithItsNeighbours) {
  write_mirror(mirror, {{"a.md", "x"}});
  test::write(mirror / "a.md", "edited since");
  write_mirror(data / ".qmd-policy-mirror.staging-1", {{"b.md", "y"}});
  EXPECT_EQ(refresh_qmd_collection(scratch.config),
            "QMD mirror plaintext lacked valid ownership provenance; it was preserved");
  EXPECT_EQ(test::read(mirror / "a.md"), "edited since");
  EXPECT_TRUE(fs::exists(data / ".qmd-policy-mirror.staging-1" / "b.md"));
  EXPECT_TRUE(retired().empty());
}

TEST_F(RefreshTest, ARetiredDirectoryWithABadReceiptBlocksAndStaysUntouched) {
  const fs::path old = data / ".qmd-policy-mirror.retired-0123456789abcdef0123456789abcdef";
  write_mirror(old, {{"a.md", "x"}});
  test::write(old / ".orvane-retirement-receipt-v1.json", std::string(retirement_receipt) + " ");
  write_mirror(mirror, {{"b.md", "y"}});
  EXPECT_EQ(refresh_qmd_collection(scratch.config), "QMD retirement residue lacked valid ownership provenance");
  EXPECT_EQ(test::read(old / ".orvane-retirement-receipt-v1.json"), std::string(retirement_receipt) + " ");
  EXPECT_EQ(test::read(old / "a.md"), "x");
}

TEST_F(RefreshTest, WaitsForAnotherRefreshToLetGoOfTheLock) {
  const fs::path lock = data / "qmd-policy-mirror.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  EXPECT_EQ(refresh_qmd_collection(scratch.config), qmd_disabled_message);
  holder.join();
}

TEST_F(RefreshTest, AnOwnershipMarkerThatIsALinkIsUnsafe) {
  test::write(scratch.dir.path() / "elsewhere.json", R"({"schema":1,"target":"old"})");
  fs::create_symlink(scratch.dir.path() / "elsewhere.json", data / "qmd-owned-target-v1.json");
  EXPECT_EQ(refresh_qmd_collection(scratch.config), "QMD ownership marker is unsafe");
  EXPECT_TRUE(fs::is_symlink(data / "qmd-owned-target-v1.json"));
}

TEST_F(RefreshTest, AConfiguredNameThatReadsAsAnOptionNeverReachesQmd) {
  scratch.config.search.qmd_collection = "--all";
  registry("keep /somewhere\n");
  refresh_qmd_collection(scratch.config);
  EXPECT_EQ(calls().find("--all"), std::string::npos);
  EXPECT_EQ(test::read(state / "registry"), "keep /somewhere\n");
}

TEST_F(RefreshTest, CandidatesAreBoundedBeforeAnythingMoves) {
  write_mirror(mirror, {{"a.md", "x"}});
  for (int i = 0; i < 63; ++i) write_mirror(data / fmt::format(".qmd-policy-mirror.staging-{}", i), {});
  EXPECT_EQ(refresh_qmd_collection(scratch.config), qmd_disabled_message);
  EXPECT_EQ(retired().size(), 64u);

  for (int i = 0; i < 2; ++i) write_mirror(data / fmt::format(".qmd-policy-mirror.previous-{}", i), {});
  EXPECT_EQ(refresh_qmd_collection(scratch.config), "QMD mirror cleanup exceeded its candidate budget");
  EXPECT_TRUE(fs::exists(data / ".qmd-policy-mirror.previous-0"));
}

}  // namespace
}  // namespace orvane::knowledge

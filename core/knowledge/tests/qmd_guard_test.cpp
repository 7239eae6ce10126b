#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "orvane/base/paths.hpp"
#include "orvane/knowledge/qmd_guard.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge {
namespace qmd_guard_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QmdGuard : public ::testing::Test {
 protected:
  QmdGuard() {
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    config.output_dir = dir.path() / "meetings";
    fs::create_directories(config.output_dir);
    missing.runner.program = (dir.path() / "no-such-qmd").string();
  }
  QmdPersistenceStatus probe(const QmdGuardOptions& options) {
    return probe_and_retire_qmd_persistence(config, data / qmd_mirror_name, data,
                                            config.search.qmd_collection
                                                ? std::optional<std::string_view>(*config.search.qmd_collection)
                                                : std::nullopt,
                                            options);
  }

  test_support::TempDir dir;
  fs::path data = base::data_dir();  // what the guard itself uses, inside the test home
  config::Config config;
  QmdGuardOptions missing;
};

TEST_F(QmdGuard, EvidenceComesFromFilesLeftoversAndSettings) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& data, config::Config& config)> plant;
    bool evidence;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, config::Config&) {}, false},
      {"other files only", [](const fs::path& d, config::Config&) { test_support::write_text(d / "notes.json", "{}"); },
       false},
      {"engine in capitals", [](const fs::path&, config::Config& c) { c.search.engine = "QMD"; }, true},
      {"a configured collection", [](const fs::path&, config::Config& c) { c.search.qmd_collection = ""; }, true},
      {"ownership record", [](const fs::path& d, config::Config&) {
         test_support::write_text(d / std::string(qmd_owned_target_name), "{}");
       }, true},
      {"staging leftover without a mirror", [](const fs::path& d, config::Config&) {
         fs::create_directory(d / ".qmd-policy-mirror.staging-x1");
       }, true},
      {"previous leftover", [](const fs::path& d, config::Config&) {
         test_support::write_text(d / ".qmd-policy-mirror.previous-", "");
       }, true},
      {"mirror as a dangling link", [](const fs::path& d, config::Config&) {
         fs::create_symlink(d / "gone", d / std::string(qmd_mirror_name));
       }, true},
      {"8193 unrelated entries", [](const fs::path& d, config::Config&) {
         for (int i = 0; i < 8193; ++i) {
           const fs::path p = d / ("e" + std::to_string(i));
           ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         }
       }, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    config = {};
    config.output_dir = dir.path() / "meetings";
    c.plant(data, config);
    const auto status = probe(missing);
    EXPECT_EQ(status.persistence_evidence, c.evidence) << c.name;
    EXPECT_TRUE(status.registry_unconfirmed) << c.name;
  }
}

TEST_F(QmdGuard, ARegistryThatAnswersIsConfirmed) {
  QmdGuardOptions fake;
  fake.runner.program = test_support::write_script(dir.path() / "bin" / "qmd", "exit 0").string();
  EXPECT_FALSE(probe(fake).registry_unconfirmed);
  QmdGuardOptions failing;
  failing.runner.program = test_support::write_script(dir.path() / "bin" / "qmd-broken", "exit 1").string();
  EXPECT_TRUE(probe(failing).registry_unconfirmed);
}

TEST_F(QmdGuard, StatusIsDisabledExactlyWithoutAFailure) {
  const auto status = ensure_qmd_persistence_disabled_status(config, missing);
  EXPECT_EQ(status.disabled, !status.failure.has_value());
  EXPECT_TRUE(status.registry_unconfirmed);
}

TEST_F(QmdGuard, ALockHeldByAnotherProcessFailsAtTheDeadline) {
  const fs::path lock = data / std::string(qmd_mirror_lock_name);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  QmdGuardOptions brief = missing;
  brief.deadline = 200ms;
  const auto status = probe(brief);
  EXPECT_EQ(status.failure, "QMD policy lock failed");
  EXPECT_TRUE(status.persistence_evidence);
  EXPECT_FALSE(status.registry_unconfirmed);
  EXPECT_EQ(ensure_qmd_persistence_disabled(config, brief), knowledge_error("QMD policy lock failed"));
  auto lease = acquire_qmd_policy_lock(data, std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().text(), "policy lock exceeded its operation deadline");

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(acquire_qmd_policy_lock(data, std::chrono::steady_clock::now() + 30s));
  // A deadline already passed fails before the first try.
  EXPECT_FALSE(acquire_qmd_policy_lock(data, std::chrono::steady_clock::now() - 1s));
}

TEST_F(QmdGuard, MarkerIsCreatedPrivateAndOtherwiseLeftAlone) {
  const fs::path marker = data / std::string(qmd_retirement_marker_name);
  ASSERT_TRUE(write_qmd_retirement_marker(data));
  EXPECT_EQ(test_support::mode_of(marker), 0600u);
  EXPECT_EQ(fs::file_size(marker), 0u);

  test_support::write_text(marker, "kept");
  ASSERT_TRUE(write_qmd_retirement_marker(data));
  EXPECT_EQ(test_support::read_text(marker), "kept");

  fs::remove(marker);
  fs::create_symlink(dir.path() / "elsewhere", marker);
  EXPECT_EQ(write_qmd_retirement_marker(data), knowledge_error("QMD retirement marker is unsafe"));
  EXPECT_TRUE(fs::is_symlink(marker));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

  fs::remove(marker);
  fs::create_directory(marker);
  EXPECT_EQ(write_qmd_retirement_marker(data), knowledge_error("QMD retirement marker is unsafe"));
}

}  // namespace qmd_guard_test
}  // namespace orvane::knowledge

#include "orvane/base/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/log_file_sink.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

using orvane::test_support::ScopedEnv;

// A fresh temporary directory whose `data` child (not yet created) is the data directory.
class StepLog : public testing::Test {
 protected:
  StepLog()
      : root_(make_temp_dir()), data_(root_ / "data"), env_("ORVANE_DATA_DIR", data_.string()),
        old_umask_(::umask(022)) {}
  ~StepLog() override {
    ::umask(old_umask_);
    fs::remove_all(root_);
  }

  static fs::path make_temp_dir() {
    std::string templ = (fs::temp_directory_path() / "pellum-log-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
  }

  fs::path log_file() const { return data_ / "logs" / "orvane.log"; }

  std::vector<std::string> raw_lines() const {
    std::ifstream in(log_file(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(all.substr(start) + "<no line feed>");
        break;
      }
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  static std::vector<std::string> keys_in_file_order(const std::string& line) {
    const ordered_json doc = ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    return keys;
  }

  static mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path root_;
  fs::path data_;

 private:
  ScopedEnv env_;
  mode_t old_umask_;
};

TEST_F(StepLog, FirstStepCreatesPrivateDirectoriesAndOneCompactSortedLine) {
  ASSERT_FALSE(fs::exists(data_));
  orvane::base::logging::log_step("title_generation", "", 0, nullptr);

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Compact, keys in byte order, zero duration and null extra written, empty file kept.
  EXPECT_THAT(lines[0], StartsWith(R"({"duration_ms":0,"extra":null,"file":"","level":"info",)"
                                   R"("step":"title_generation","ts":")"));
  EXPECT_TRUE(json::parse(lines[0])["duration_ms"].is_number_unsigned());
  // Private from the start, whatever the umask lets through.
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "logs"), 0700u);
  EXPECT_EQ(mode_of(log_file()), 0600u);
}

TEST_F(StepLog, EachKindOfLineHasItsKeysInByteOrder) {
  json extra = json::object();
  extra["zeta"] = 1;
  extra["alpha"] = "a";
  orvane::base::logging::log_step("call_end_cut", "/m/a.wav", 1234, extra);
  orvane::base::logging::log_error("summarize", "note.md", "provider timed out");
  orvane::base::logging::log_error_detail("transcribe", "a.wav", "engine failed", json("retrying"));

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(keys_in_file_order(lines[0]), ElementsAre("duration_ms", "extra", "file", "level", "step", "ts"));
  EXPECT_THAT(keys_in_file_order(lines[1]), ElementsAre("error", "file", "level", "step", "ts"));
  EXPECT_THAT(keys_in_file_order(lines[2]), ElementsAre("error", "extra", "file", "level", "step", "ts"));
  EXPECT_THAT(lines[0], HasSubstr(R"("duration_ms":1234,"extra":{"alpha":"a","zeta":1},"file":"/m/a.wav")"));

  const json error = json::parse(lines[1]);
  EXPECT_EQ(error["level"], "error");
  EXPECT_EQ(error["error"], "provider timed out");
  EXPECT_EQ(json::parse(lines[2])["extra"], "retrying");
  for (const auto& line : lines) {
    const std::string ts = json::parse(line)["ts"];
    EXPECT_EQ(ts[10], 'T') << ts;
  }
}

TEST_F(StepLog, AppendKeepsTextThatIsNotUtf8) {
  // Linux file names are bytes; the line must still be written, not dropped.
  json entry = json::object();
  entry["file"] = std::string("caf\xE9.wav");
  entry["note"] = "réunion ✓";
  ASSERT_TRUE(orvane::base::logging::append_log(entry).has_value());

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "{\"file\":\"caf\xEF\xBF\xBD.wav\",\"note\":\"réunion ✓\"}");
}

struct Obstacle {
  const char* name;
  std::function<void(const fs::path& data)> place;
  orvane::IoErrorKind kind;
};

TEST_F(StepLog, FailureIsReturnedByAppendAndOnlyWarnedByBuilders) {
  const Obstacle obstacles[] = {
      {"log path is a directory",
       [](const fs::path& data) { fs::create_directories(data / "logs" / "orvane.log"); },
       orvane::IoErrorKind::IsADirectory},
      // A planted link must not redirect the writes.
      {"log path is a link",
       [](const fs::path& data) {
         fs::create_directories(data / "logs");
         std::ofstream(data.parent_path() / "elsewhere").put('x');
         fs::create_symlink(data.parent_path() / "elsewhere", data / "logs" / "orvane.log");
       },
       orvane::IoErrorKind::FilesystemLoop},
      // Nor may a planted link redirect the folder.
      {"logs folder is a link",
       [](const fs::path& data) {
         fs::create_directories(data);
         fs::create_directories(data.parent_path() / "elsewhere-logs");
         fs::create_directory_symlink(data.parent_path() / "elsewhere-logs", data / "logs");
       },
       orvane::IoErrorKind::FilesystemLoop},
      {"data directory is a file",
       [](const fs::path& data) { std::ofstream(data).put('x'); },
       orvane::IoErrorKind::NotADirectory},
  };
  for (const Obstacle& o : obstacles) {
    SCOPED_TRACE(o.name);
    fs::remove_all(data_);
    o.place(data_);

    auto appended = orvane::base::logging::append_log(json{{"k", 1}});
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().kind(), o.kind) << appended.error().text();

    testing::internal::CaptureStdout();
    orvane::base::logging::log_error("s", "f", "e");
    orvane::base::logging::log_step("s", "f", 1, nullptr);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_THAT(trace, HasSubstr("failed to write error to log file: " + appended.error().text()));
    EXPECT_THAT(trace, HasSubstr("failed to write to log file: " + appended.error().text()));
  }
  // The links' targets were never written to.
  EXPECT_EQ(fs::file_size(root_ / "elsewhere"), 1u);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere-logs"));
}

TEST_F(StepLog, ConcurrentProcessesWriteWholeLines) {
  constexpr int writers = 4;
  constexpr int lines_each = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Long lines, so a torn write would show as mixed letters.
      json entry = {{"writer", w}, {"payload", std::string(3000, static_cast<char>('a' + w))}};
      bool ok = true;
      for (int i = 0; i < lines_each; ++i) ok = orvane::base::logging::append_log(entry).has_value() && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * lines_each));
  std::vector<int> per_writer(writers, 0);
  for (const auto& line : lines) {
    const json entry = json::parse(line);
    const int w = entry["writer"];
    ASSERT_EQ(entry["payload"], std::string(3000, static_cast<char>('a' + w)));
    ++per_writer[w];
  }
  EXPECT_THAT(per_writer, testing::Each(lines_each));
}

// The diagnostic log's file sink: one JSON line per message at or above the sink's
// level, with the logger as its target; a byte that is not UTF-8 becomes U+FFFD.
TEST_F(StepLog, DiagnosticLinesKeptAsJson) {
  auto sink = orvane::base::logging::step_log_sink();
  sink->set_level(spdlog::level::info);
  spdlog::logger logger("orvane_core::pipeline", sink);
  logger.set_level(spdlog::level::trace);
  logger.debug("not kept");
  logger.info("starting pipeline file={}", "a.wav");
  logger.warn("slow");
  logger.error("bad byte \xff");
  logger.critical("gone");

  const auto lines = raw_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(keys_in_file_order(lines[0]), ElementsAre("level", "message", "target", "ts"));
  const std::pair<std::string, std::string> expected[] = {
      {"info", "starting pipeline file=a.wav"}, {"warn", "slow"}, {"error", "bad byte \uFFFD"}, {"critical", "gone"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json entry = json::parse(lines[i]);
    EXPECT_EQ(entry["level"], expected[i].first);
    EXPECT_EQ(entry["message"], expected[i].second);
    EXPECT_EQ(entry["target"], "orvane_core::pipeline");
    EXPECT_TRUE(orvane::base::timefmt::parse_rfc3339(entry["ts"].get<std::string>())) << entry["ts"];
  }
}

// Dependency smoke test: the data directory from the environment decides where the
// step log goes.
using DepsSmoke = StepLog;
TEST_F(DepsSmoke, StepLogWritesWhereTheDataDirectorySays) {
  EXPECT_EQ(orvane::base::logging::log_path(), data_ / "logs" / "orvane.log");
  orvane::base::logging::log_step("smoke", "", 1, nullptr);
  EXPECT_EQ(raw_lines().size(), 1u);
}

}  // namespace

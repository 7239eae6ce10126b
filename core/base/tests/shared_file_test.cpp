// Each way a shared file is used, against everything that may stand at its name: the
// file itself is opened, read, replaced or removed as it is; a link (to a file of the
// user's, or to nothing), a FIFO no one reads, a folder and a second name of another file
// are each set aside whole as "<name>.broken-<stamp>", and the use goes on as with
// nothing there: nothing followed, nothing waited on, and the other file keeps its bytes
// and its mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::util::shared_file {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

std::string slurp(const fs::path& path) {
  auto read = read_file(path);
  return read ? *read : std::string("<unreadable>");
}

// What stands at the name before the use, made in `dir` ("name" is the shared file's).
struct Standing {
  std::string what;
  std::function<void(const fs::path& dir)> make;
  bool foreign = true;  // Pellum never makes it there: it is set aside
};

// A use, and what the name holds after it, given what the file held before (none when
// nothing, or nothing Pellum made, stood there).
struct Use {
  std::string what;
  std::function<std::expected<std::string, IoError>(const fs::path& at)> run;  // what it answers
  std::function<std::string(const std::optional<std::string>& before)> answer;
  std::function<std::optional<std::string>(const std::optional<std::string>& before)> after;
};

std::expected<std::string, IoError> written(const fs::path& at, int flags) {
  auto fd = open(at, flags);
  if (!fd) return std::unexpected(fd.error());
  if (auto wrote = write_all(fd->get(), "new"); !wrote) return std::unexpected(wrote.error());
  if (auto closed = fd->close(); !closed) return std::unexpected(closed.error());
  return "";
}

TEST(SharedFile, EachUseTakesWhatStandsAtTheNameAsWhatItIs) {
  const std::vector<Standing> standings = {
      {"nothing", [](const fs::path&) {}, false},
      {"the file", [](const fs::path& d) { write_text(d / "name", "old"); }, false},
      {"a link to a file of the user's", [](const fs::path& d) { fs::create_symlink(d / "mine.txt", d / "name"); }},
      {"a link to nothing", [](const fs::path& d) { fs::create_symlink(d / "gone.txt", d / "name"); }},
      {"a FIFO no one reads", [](const fs::path& d) { ::mkfifo((d / "name").c_str(), 0600); }},
      {"a folder",
       [](const fs::path& d) {
         fs::create_directories(d / "name");
         write_text(d / "name" / "inside.txt", "kept");
       }},
      {"a second name of another file", [](const fs::path& d) { fs::create_hard_link(d / "mine.txt", d / "name"); }},
  };
  const std::vector<Use> uses = {
      {"opened to be written anew", [](const fs::path& at) { return written(at, O_WRONLY | O_CREAT | O_TRUNC); },
       [](const auto&) { return ""; }, [](const auto&) { return std::optional<std::string>("new"); }},
      {"opened to be added to", [](const fs::path& at) { return written(at, O_WRONLY | O_CREAT | O_APPEND); },
       [](const auto&) { return ""; },
       [](const auto& before) { return std::optional<std::string>(before.value_or("") + "new"); }},
      {"opened to be read", [](const fs::path& at) -> std::expected<std::string, IoError> {
         auto fd = open(at, O_RDONLY);
         if (!fd && fd.error().kind() == IoErrorKind::NotFound) return "none";
         if (!fd) return std::unexpected(fd.error());
         return read_fd(fd->get());
       },
       [](const auto& before) { return before.value_or("none"); }, [](const auto& before) { return before; }},
      {"read", [](const fs::path& at) -> std::expected<std::string, IoError> {
         auto text = read(at, 64);
         if (!text) return std::unexpected(text.error());
         return text->value_or("none");
       },
       [](const auto& before) { return before.value_or("none"); }, [](const auto& before) { return before; }},
      {"asked whether it is there", [](const fs::path& at) -> std::expected<std::string, IoError> {
         return present(at) ? "there" : "not there";
       },
       [](const auto& before) { return before ? "there" : "not there"; }, [](const auto& before) { return before; }},
      {"replaced", [](const fs::path& at) -> std::expected<std::string, IoError> {
         if (auto done = replace(at, "new"); !done) return std::unexpected(done.error());
         return "";
       },
       [](const auto&) { return ""; }, [](const auto&) { return std::optional<std::string>("new"); }},
      {"removed", [](const fs::path& at) -> std::expected<std::string, IoError> {
         if (auto done = shared_file::remove(at); !done) return std::unexpected(done.error());
         return "";
       },
       [](const auto&) { return ""; }, [](const auto&) { return std::optional<std::string>(); }},
  };
  for (const Standing& standing : standings)
    for (const Use& use : uses) {
      SCOPED_TRACE(standing.what + ", " + use.what);
      TempDir dir;
      write_text(dir / "mine.txt", "the user's");
      fs::permissions(dir / "mine.txt", fs::perms(0644));
      standing.make(dir.path());
      const fs::path at = dir / "name";
      const std::optional<std::string> before =
          !standing.foreign && fs::exists(at) ? std::optional<std::string>(slurp(at)) : std::nullopt;
      const auto answered = use.run(at);
      ASSERT_TRUE(answered) << answered.error().text();
      EXPECT_EQ(*answered, use.answer(before));
      const auto want = use.after(before);
      if (want) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(fs::hard_link_count(at), 1u);
        EXPECT_EQ(slurp(at), *want);
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
      }
      EXPECT_EQ(slurp(dir / "mine.txt"), "the user's");
      EXPECT_EQ(fs::status(dir / "mine.txt").permissions(), fs::perms(0644)) << "the other file's mode changed";
      std::size_t kept = 0;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("name.broken-")) {
          ++kept;
          if (standing.what == "a folder") EXPECT_EQ(slurp(entry.path() / "inside.txt"), "kept");
        }
      EXPECT_EQ(kept, standing.foreign ? 1u : 0u) << "what stood there was not set aside whole";
    }
}

}  // namespace
}  // namespace orvane::base::util::shared_file

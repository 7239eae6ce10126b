// The folders the program makes for notes, audio and its data are owner-only whatever
// the umask it starts with: each command that creates some, run at umask 000 into a
// home with no data directory, and at umask 022 into a home whose data directory and
// meetings folder were made 0755 beforehand (the data directory is narrowed, the
// meetings folder is the user's and keeps its mode).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

// What lies below `root` (links not followed) that others may reach: folders that are
// not 0700, files that group or others may read or write, each as "path mode".
std::vector<std::string> open_entries(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    const mode_t mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode) ? mode != 0700 : (mode & 077) != 0)
      found.push_back(fmt::format("{} {:o}", entry.path().string(), mode));
  }
  return found;
}

// A mono 16-bit WAV whose header declares 0 Hz: `process` makes its folders, then
// refuses the file at once, so the table does not wait on a speech model.
std::string zero_rate_wav() {
  std::string out = "RIFF";
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(38, 4);
  out += "WAVEfmt ";
  for (const auto& [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {0u, 4}, {0u, 4}, {2u, 2}, {16u, 2}})
    put(value, bytes);
  out += "data";
  put(2, 4);
  return out + std::string(2, '\0');
}

struct Creator {
  std::string name;
  std::vector<std::string> first;  // run before, when the command needs a session
  std::vector<std::string> args;
  std::string refusal = {};  // a part of the error the run ends with, when it fails
  std::map<std::string, std::string> env = {};
};

// A model hub that refuses every connection: setup makes its folders, then fails.
const std::map<std::string, std::string> no_hub = {{"ORVANE_MODEL_HUB_URL", "http://127.0.0.1:9"}};

TEST(PrivateModes, EveryCreatingCommandMakesOwnerOnlyFoldersWhateverTheUmask) {
  const std::vector<Creator> creators = {
      {"setup --demo", {}, {"setup", "--demo"}},
      {"setup", {}, {"setup", "--model", "tiny"}, "download failed", no_hub},
      {"setup --vad", {}, {"setup", "--vad"}, "the Silero VAD model was not installed", no_hub},
      {"setup --diarization", {}, {"setup", "--diarization"}, "is missing from"},
      {"process", {}, {"process", "AUDIO", "--content-type", "memo"}, "sample rate is 0"},
      {"demo --full", {}, {"demo", "--full"}},
      {"sensitive stop", {"sensitive", "start", "--title", "Board"}, {"sensitive", "stop"}},
      {"import", {}, {"import", "text", "--dir", "ARCHIVE"}},
  };
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}}) {
    for (const auto& c : creators) {
      SCOPED_TRACE(fmt::format("{} at umask {:03o}", c.name, mask));
      Home home;
      const fs::path notes = home.root() / "notes";
      home.write_config("output_dir = \"" + notes.string() + "\"\n");
      const fs::path archive = home.root() / "archive";
      fs::create_directories(archive);
      std::ofstream(archive / "2024-05-02.txt") << "just text\n";
      const fs::path audio = home.root() / "memo.wav";
      std::ofstream(audio, std::ios::binary) << zero_rate_wav();
      if (mask == 0) {
        fs::remove_all(home.data());
      } else {
        fs::create_directories(notes);
        ASSERT_EQ(::chmod(home.data().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(notes.c_str(), 0755), 0);
      }
      auto args = c.args;
      for (auto& arg : args) arg = arg == "AUDIO" ? audio.string() : arg == "ARCHIVE" ? archive.string() : arg;

      home.run_with_umask(mask);
      if (!c.first.empty()) {
        const Outcome first = home.run(c.first);
        ASSERT_EQ(first.code(), 0) << first.err;
      }
      const Outcome r = home.run(args, c.env);
      ASSERT_EQ(r.code(), c.refusal.empty() ? 0 : 1) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;

      // Not every command needs the data directory; one found 0755 is narrowed by each.
      if (fs::exists(home.data())) {
        EXPECT_EQ(orvane::test_support::mode_of(home.data()), 0700u);
        EXPECT_EQ(open_entries(home.data()), std::vector<std::string>{});
      }
      if (c.env == no_hub) {
        EXPECT_TRUE(fs::is_directory(home.data() / "models"));
      }
      if (mask == 0 && !c.name.starts_with("setup")) {
        ASSERT_TRUE(fs::is_directory(notes));
      }
      if (fs::exists(notes)) {
        EXPECT_EQ(orvane::test_support::mode_of(notes), mask == 0 ? 0700u : 0755u) << "the user's folder keeps its mode";
        EXPECT_EQ(open_entries(notes), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace orvane::cli_app

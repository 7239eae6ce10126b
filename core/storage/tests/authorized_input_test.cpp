#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "orvane/storage/sealed_audio/authorized_input.hpp"
#include "orvane/storage/sealed_audio/containment.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;

// Descriptor 3 of the test process may be in use (ctest, a log): it is kept aside while
// a test puts its own file there, and put back afterwards.
class Fd3 : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  int saved = -1;

  void SetUp() override { saved = ::fcntl(3, F_DUPFD_CLOEXEC, 20); }
  void TearDown() override {
    if (saved >= 0) {
      ::dup2(saved, 3);
      ::close(saved);
    } else {
      ::close(3);
    }
  }

  fs::path file(const std::string& bytes, const std::string& name = "in.wav") {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Opens `path` on descriptor `target`, close-on-exec unless told otherwise.
  int place(const fs::path& path, int target = 3, bool cloexec = true, int flags = O_RDONLY) {
    const int fd = ::open(path.c_str(), flags);
    EXPECT_GE(fd, 0);
    if (fd != target) {
      ::dup2(fd, target);
      ::close(fd);
    }
    if (cloexec) ::fcntl(target, F_SETFD, FD_CLOEXEC);
    return target;
  }

  static bool open_fd(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

  static std::string error_of(const std::expected<AuthorizedProcessAudioInput, IoError>& claim) {
    return claim ? std::string("claimed") : claim.error().text();
  }
};

std::string read_all(PrivateAudio& audio) {
  auto reader = audio.open_reader();
  if (!reader) return "unreadable: " + reader.error().text();
  std::string out;
  std::array<std::byte, 4096> buf{};
  while (true) {
    auto n = reader->read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

constexpr std::string_view prefix = "authorized process input rejected: ";

TEST_F(Fd3, ClaimCopiesTheWholeFileIntoSealedAudioEvenWhenLeftAtItsEnd) {
  const std::string bytes = "RIFF....WAVEfmt payload";
  const int fd = place(file(bytes));
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(bytes.size()));
  auto claim = AuthorizedProcessAudioInput::from_claimed_inherited_file(3, bytes.size(), " ..WAV ");
  ASSERT_TRUE(claim) << claim.error().text();
  EXPECT_FALSE(open_fd(3));
  EXPECT_EQ(claim->format, "wav");
  EXPECT_EQ(claim->path, claim->audio.path());
  EXPECT_TRUE(claim->path.starts_with("/orvane-private-audio/"));
  EXPECT_TRUE(claim->path.ends_with(".wav"));
  EXPECT_EQ(read_all(claim->audio), bytes);
}

TEST_F(Fd3, RefusalsBeforeAnythingIsReadStillCloseTheDescriptor) {
  const fs::path audio = file("abcd");
  {
    const int fd4_saved = ::fcntl(4, F_DUPFD_CLOEXEC, 20);
    place(audio, 4);
    auto claim = AuthorizedProcessAudioInput::from_claimed_inherited_file(4, 4, "wav");
    EXPECT_EQ(error_of(claim), std::string(prefix) + "claimed inherited descriptor was not fd 3");
    EXPECT_FALSE(open_fd(4));
    if (fd4_saved >= 0) {
      ::dup2(fd4_saved, 4);
      ::close(fd4_saved);
    }
  }
  place(audio, 3, false);
  auto claim = AuthorizedProcessAudioInput::from_claimed_inherited_file(3, 4, "wav");
  EXPECT_EQ(error_of(claim), std::string(prefix) + "claimed inherited descriptor was not close-on-exec");
  EXPECT_FALSE(open_fd(3));
}

TEST_F(Fd3, ProofChecks) {
  const fs::path audio = file("abcd");
  const fs::path linked = file("efgh", "linked.wav");
  fs::create_hard_link(linked, dir / "second-link.wav");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::uint64_t claimed;
    std::string format;
    std::string reason;
  };
  const std::string budget = "audio copy resource budget exceeded";
  const std::string exact = "inherited source must be an exact caller-owned single-link file";
  const std::string wav_only = "private processing currently supports bounded WAV input only";
  const Case cases[] = {
      {audio, 2'147'483'649ULL, "wav", budget},
      // The largest claim passes the budget and meets the size check instead.
      {audio, 2'147'483'648ULL, "wav", exact},
      {audio, 4, "wave", wav_only},
      {audio, 4, "mp3", wav_only},
      {audio, 4, "", wav_only},
      {audio, 4, "...", wav_only},
      {audio, 3, "wav", exact},
      {audio, 5, "wav", exact},
      {linked, 4, "wav", exact},
      {dir / "folder", 4096, "wav", exact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.claimed) + " '" + c.format + "'");
    place(c.path, 3, true, fs::is_directory(c.path) ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    auto claim = AuthorizedProcessAudioInput::from_claimed_inherited_file(3, c.claimed, c.format);
    EXPECT_EQ(error_of(claim), std::string(prefix) + c.reason);
    EXPECT_FALSE(open_fd(3));
  }
}

TEST(AuthorizedInputFormat, Normalization) {
  for (const char* accepted : {"wav", ".wav", "..WAV", "Wav", "  .wav\n"})
    EXPECT_EQ(normalized_input_format(accepted), "wav") << accepted;
  EXPECT_EQ(normalized_input_format("wave"), "wave");
  EXPECT_EQ(normalized_input_format(" .M4A "), "m4a");
}

TEST(OuterContainment, TopologyRules) {
  const ProcessTopology member{100, 100, 100, 123};
  EXPECT_TRUE(topology_verified(100, member));
  for (std::int32_t group : {0, 1, -100}) {
    ProcessTopology t{group, group, group, 123};
    EXPECT_FALSE(topology_verified(group, t)) << group;
  }
  // This process leads the group it is told about.
  EXPECT_FALSE(topology_verified(123, ProcessTopology{100, 123, 123, 123}));
  // The parent leads a group, but this process runs in another.
  EXPECT_FALSE(topology_verified(100, ProcessTopology{100, 200, 100, 123}));
  // A member of the parent's group, but the parent is not its leader.
  EXPECT_FALSE(topology_verified(100, ProcessTopology{50, 100, 100, 123}));
  EXPECT_FALSE(topology_verified(100, ProcessTopology{100, 100, 50, 123}));
}

// Run in a child that its own parent (a fork leading a new group) contains, so the
// once-per-process flag of the test program is never touched.
TEST(OuterContainment, InstallsOnceAndOnlyUnderTheRealTopology) {
  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    ::setpgid(0, 0);
    const pid_t member = ::fork();
    if (member < 0) ::_exit(90);
    if (member == 0) {
      const std::int32_t group = ::getppid();
      if (install_outer_process_containment(::getpid())) ::_exit(10);  // own id: not verified
      auto refused = install_outer_process_containment(1);
      if (refused || refused.error().kind() != IoErrorKind::PermissionDenied ||
          refused.error().text() != "outer process containment topology was not verified")
        ::_exit(11);
      if (!install_outer_process_containment(group)) ::_exit(12);  // a failed call leaves it installable
      auto again = install_outer_process_containment(group);
      if (again || again.error().text() != "outer process containment was already installed") ::_exit(13);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(member, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane::storage

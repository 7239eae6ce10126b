// The registry with real sealed audio and real child processes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "sealed_audio/registry.hpp"

namespace orvane::storage {
namespace {

std::string read_all(sealed_audio::SealedAudioReader reader) {
  std::string out;
  std::vector<std::byte> buf(4096);
  for (;;) {
    auto n = reader.read(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

void write(PrivateAudio& audio, std::string_view bytes) {
  auto writer = audio.writer_lease();
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write(std::as_bytes(std::span(bytes.data(), bytes.size()))).has_value());
}

std::string error_of(const std::expected<OpenedAudio, IoError>& opened) {
  return opened ? std::string("opened") : opened.error().text();
}

TEST(PrivateAudioRegistry, CapabilityPathsAreFreshAndNamedBySuffix) {
  auto a = register_private_audio("orvane-test-", "..wav");
  auto b = register_private_audio("orvane-test-", "s16le");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(std::regex_match(a->path(), std::regex("/orvane-private-audio/[0-9a-f]{32}\\.wav")));
  EXPECT_TRUE(std::regex_match(b->path(), std::regex("/orvane-private-audio/[0-9a-f]{32}\\.s16le")));
}

TEST(PrivateAudioRegistry, OpensWhileOwnedAndRefusesAfter) {
  std::string path;
  {
    auto audio = register_private_audio("p", ".wav");
    ASSERT_TRUE(audio);
    path = audio->path();
    write(*audio, "hello");
    ASSERT_TRUE(audio->seal().has_value());
    auto reader = audio->open_reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_all(std::move(*reader)), "hello");

    // Doubled separators and "." name the same entry.
    const std::string messy = "/orvane-private-audio//./" + path.substr(path.rfind('/') + 1);
    auto opened = open_private_audio(messy);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::holds_alternative<sealed_audio::SealedAudioReader>(*opened));
  }
  EXPECT_EQ(error_of(open_private_audio(path)), "private audio capability is stale or forged");
  EXPECT_EQ(open_private_audio(path).error().kind(), IoErrorKind::PermissionDenied);
}

std::string error_of(const std::expected<std::uint64_t, IoError>& length) {
  return length ? std::to_string(*length) : length.error().text();
}

TEST(PrivateAudioRegistry, LengthIsThePlaintextWrittenSealedOrNot) {
  std::string path;
  {
    auto audio = register_private_audio("p", ".wav");
    ASSERT_TRUE(audio);
    path = audio->path();
    EXPECT_EQ(resolve_private_audio(path), 0u);
    {
      auto writer = audio->writer_lease();
      ASSERT_TRUE(writer);
      const std::string bytes(40'000, 'x');  // a full chunk and a partial one
      ASSERT_TRUE(writer->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
      EXPECT_EQ(resolve_private_audio(path), 40'000u);
    }
    ASSERT_TRUE(audio->seal());
    EXPECT_EQ(resolve_private_audio(path), 40'000u);
    EXPECT_EQ(resolve_private_audio("/orvane-private-audio//" + path.substr(path.rfind('/') + 1)), 40'000u);
  }
  const auto stale = resolve_private_audio(path);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(stale.error().text(), "private audio capability is stale or forged");
}

TEST(PrivateAudioRegistry, LengthOfOtherPaths) {
  EXPECT_EQ(error_of(resolve_private_audio("/orvane-private-audio")), "private audio capability is stale or forged");
  EXPECT_EQ(error_of(resolve_private_audio("/orvane-private-audio/x.wav")),
            "private audio capability is stale or forged");

  const auto dir = std::filesystem::temp_directory_path() / ("orvane-resolve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "a.wav") << "12345";
  }
  std::filesystem::create_symlink(dir / "a.wav", dir / "link.wav");
  EXPECT_EQ(resolve_private_audio(dir / "a.wav"), 5u);
  EXPECT_EQ(resolve_private_audio(dir / "link.wav"), 5u);
  const auto missing = resolve_private_audio(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  const auto nul = resolve_private_audio(std::string("/tmp/a\0b.wav", 12));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), IoErrorKind::InvalidInput);

  // What is not a regular file is named as such, and a FIFO is not opened (that would
  // wait here for a writer).
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.wav");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.wav").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::filesystem::path& odd : {dir / "fifo.wav", dir / "folder.wav", std::filesystem::path("/dev/null"),
                                           std::filesystem::path(socket_path)}) {
    const auto length = resolve_private_audio(odd);
    ASSERT_FALSE(length) << odd;
    EXPECT_EQ(length.error().kind(), IoErrorKind::InvalidInput) << odd;
    EXPECT_EQ(length.error().text(), odd.string() + " is not a regular file");
  }
  ::close(sock);
  std::filesystem::remove_all(dir);
}

TEST(PrivateAudioRegistry, WhichPathsAreCapabilities) {
  EXPECT_EQ(error_of(open_private_audio("/orvane-private-audio")), "private audio capability is stale or forged");
  EXPECT_EQ(error_of(open_private_audio("/orvane-private-audio/x.wav")), "private audio capability is stale or forged");
  for (const char* ordinary : {"/orvane-private-audio-x/a.wav", "orvane-private-audio/a.wav", "/tmp/a.wav"}) {
    auto opened = open_private_audio(ordinary);
    ASSERT_TRUE(opened) << ordinary;
    EXPECT_TRUE(std::holds_alternative<NotPrivate>(*opened)) << ordinary;
  }
  EXPECT_EQ(audio_log_label("/orvane-private-audio/ab.wav"), "private-audio");
  EXPECT_EQ(audio_log_label("/tmp/a.wav"), "/tmp/a.wav");
}

TEST(PrivateAudioRegistry, PoisonedRegistryRefusesButReleases) {
  auto audio = register_private_audio("p", ".wav");
  ASSERT_TRUE(audio);
  Registry::instance().poison_for_test();
  EXPECT_EQ(error_of(open_private_audio(audio->path())), "private audio registry lock poisoned");
  EXPECT_EQ(error_of(resolve_private_audio(audio->path())), "private audio registry lock poisoned");
  EXPECT_FALSE(register_private_audio("p", ".wav").has_value());
  Registry::instance().heal_for_test();
}

TEST(PrivateAudioRegistry, ResetWhileReadRetiresTheCapability) {
  auto audio = register_private_audio("p", ".wav");
  ASSERT_TRUE(audio);
  write(*audio, "abc");
  ASSERT_TRUE(audio->seal());
  auto reader = audio->open_reader();
  ASSERT_TRUE(reader);
  auto reset = audio->reset_or_retire();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().text().starts_with("private audio destination reset failed; capability retired: "));
  EXPECT_EQ(error_of(open_private_audio(audio->path())), "private audio capability is stale or forged");
}

TEST(PrivateAudioRegistry, AvailabilityLeavesNothingBehind) {
  EXPECT_TRUE(private_audio_processing_available());
  const auto cap = parakeet_capability(false);
  EXPECT_FALSE(cap.compiled);
  EXPECT_TRUE(cap.platform_supported);
  EXPECT_FALSE(cap.private_transport);
  EXPECT_TRUE(cap.private_storage);
}

storage::bounded_child::BoundedCommand shell(const std::string& script) {
  storage::bounded_child::BoundedCommand command("/bin/sh");
  command.arg("-c").arg(script);
  return command;
}

TEST(PrivateAudioChild, OutputIsSealedOnSuccessAndDroppedOtherwise) {
  auto audio = register_private_audio("p", ".s16le");
  ASSERT_TRUE(audio);
  auto ok = run_private_audio_child(shell("printf abcd"), nullptr, *audio, 1024, std::chrono::seconds(10));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 0);
  auto reader = audio->open_reader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(std::move(*reader)), "abcd");

  auto failed = run_private_audio_child(shell("printf xy; echo bad >&2; exit 3"), nullptr, *audio, 1024,
                                        std::chrono::seconds(10));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code(), 3);
  EXPECT_EQ(failed->stderr_bytes, "bad\n");
  // Nothing sealed: the destination is an empty, unsealed generation.
  EXPECT_FALSE(audio->open_reader().has_value());

  auto slow = run_private_audio_child(shell("printf ab; sleep 5"), nullptr, *audio, 1024,
                                      std::chrono::milliseconds(200));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(slow.error().text(), "private audio child exceeded its wall-clock budget");
}

}  // namespace
}  // namespace orvane::storage

namespace orvane::storage {
namespace {

TEST(PrivateAudioRegistry, EntryWhoseOwnerIsGoneReadsAsRetired) {
  const std::string path = "/orvane-private-audio/00000000000000000000000000000000.wav";
  {
    auto created = sealed_audio::SealedAudio::create_in(std::filesystem::temp_directory_path());
    ASSERT_TRUE(created);
    auto audio = std::make_shared<sealed_audio::SealedAudio>(std::move(*created));
    ASSERT_TRUE(Registry::instance().insert(path, audio).value());
  }
  auto opened = open_private_audio(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(opened.error().text(), "private audio owner retired");
  EXPECT_EQ(resolve_private_audio(path).error().text(), "private audio owner retired");
  unregister_private_audio(path);
  EXPECT_EQ(open_private_audio(path).error().text(), "private audio capability is stale or forged");
}

TEST(PrivateWav, LimitsAreCheckedBeforeAnyAudioMoves) {
  struct Case {
    std::uint64_t length;
    std::uint32_t rate;
    IoErrorKind kind;
    const char* text;  // null: accepted
  };
  const Case cases[] = {
      {2, 0, IoErrorKind::InvalidInput, "WAV sample rate must be non-zero"},
      {0, 16000, IoErrorKind::InvalidData, "mixed PCM output is empty"},
      {1, 16000, IoErrorKind::InvalidData, "mixed PCM length is not aligned to a complete sample"},
      {std::uint64_t{1} << 32, 16000, IoErrorKind::InvalidData, "mixed PCM is too large for a canonical WAV container"},
      {2'147'483'604, 16000, IoErrorKind::Other, nullptr},
      {2'147'483'606, 16000, IoErrorKind::InvalidData,
       "mixed PCM plus its WAV header exceeds the private-audio budget"},
      {2, std::uint32_t{1} << 31, IoErrorKind::Other, "WAV byte rate overflowed"},
      {2, (std::uint32_t{1} << 31) - 1, IoErrorKind::Other, nullptr},
  };
  for (const Case& c : cases) {
    const auto checked = check_pcm_for_wav(c.length, c.rate);
    if (!c.text) {
      EXPECT_TRUE(checked.has_value()) << c.length;
      continue;
    }
    ASSERT_FALSE(checked) << c.length;
    EXPECT_EQ(checked.error().kind(), c.kind) << c.length;
    EXPECT_EQ(checked.error().text(), c.text);
  }
}

TEST(PrivateWav, WrapsPcmBehindACanonicalHeader) {
  auto pcm = register_private_audio("p", ".s16le");
  ASSERT_TRUE(pcm);
  const std::string samples(70'000, '\x01');  // more than two copy chunks
  write(*pcm, samples);
  ASSERT_TRUE(pcm->seal());
  auto wav = wrap_private_pcm_as_wav(*pcm, 16000);
  ASSERT_TRUE(wav) << wav.error().text();
  EXPECT_TRUE(wav->path().ends_with(".wav"));
  auto reader = wav->open_reader();
  ASSERT_TRUE(reader);
  const std::string bytes = read_all(std::move(*reader));
  ASSERT_EQ(bytes.size(), 44 + samples.size());
  const unsigned char expected_header[44] = {
      'R', 'I', 'F', 'F', 0x94, 0x11, 0x01, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',  //
      16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,                           //
      2, 0, 16, 0, 'd', 'a', 't', 'a', 0x70, 0x11, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(bytes.data(), expected_header, 44), 0);
  EXPECT_EQ(bytes.substr(44), samples);
}

TEST(PrivateWav, RefusalsLeaveNoCapability) {
  auto empty = register_private_audio("p", ".s16le");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->seal());
  const std::size_t before = Registry::instance().entry_count();
  const auto refused = wrap_private_pcm_as_wav(*empty, 16000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "mixed PCM output is empty");
  EXPECT_EQ(Registry::instance().entry_count(), before);

  // A source still being written has no readable generation: the copy fails and the
  // half-made WAV is retired with it.
  auto unsealed = register_private_audio("p", ".s16le");
  ASSERT_TRUE(unsealed);
  auto writer = unsealed->writer_lease();
  ASSERT_TRUE(writer);
  const std::string two = "ab";
  ASSERT_TRUE(writer->write(std::as_bytes(std::span(two.data(), two.size()))));
  const auto failed = wrap_private_pcm_as_wav(*unsealed, 16000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(Registry::instance().entry_count(), before + 1);  // only the source itself
}

TEST(PrivateAudioChild, OverrunFailsAndEmptiesTheDestination) {
  auto audio = register_private_audio("p", ".s16le");
  ASSERT_TRUE(audio);
  storage::bounded_child::BoundedCommand command("/bin/sh");
  command.arg("-c").arg("head -c 4096 /dev/zero");
  auto overrun = run_private_audio_child(std::move(command), nullptr, *audio, 1000, std::chrono::seconds(10));
  ASSERT_FALSE(overrun);
  EXPECT_EQ(resolve_private_audio(audio->path()), 0u);
  EXPECT_FALSE(audio->open_reader().has_value());
}

}  // namespace
}  // namespace orvane::storage

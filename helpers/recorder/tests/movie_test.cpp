// The segment movie and the join: two PCM tracks, parts laid at their offsets with
// silence between them, and failures that leave every file as it was.
#include "movie.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "stem_writer.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::sysrec {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A two-track movie of `seconds` of a tone at 48 kHz.
void make_movie(const std::filesystem::path& path, double seconds) {
  auto movie = MovieWriter::create(path);
  ASSERT_TRUE(movie);
  ASSERT_TRUE((*movie)->start({48000, 48000}));
  const std::vector<float> block(960, 0.25f);
  for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
    ASSERT_TRUE((*movie)->write(0, block));
    ASSERT_TRUE((*movie)->write(1, block));
  }
  ASSERT_TRUE((*movie)->finish());
}

TEST(SysrecMovie, SegmentMovieIsCreatedExclusively) {
  test_support::TempDir dir;
  make_movie(dir / "a.mov", 0.5);
  auto duration = movieDuration(dir / "a.mov");
  ASSERT_TRUE(duration);
  EXPECT_NEAR(*duration, 0.5, 0.001);
  auto again = MovieWriter::create(dir / "a.mov");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
}

TEST(SysrecMovie, JoinLaysPartsAtTheirOffsets) {
  struct Case {
    double second_offset;
    double expected;
  };
  for (const auto& c : {Case{1.5, 2.0}, Case{0.2, 1.0}}) {
    test_support::TempDir dir;
    make_movie(dir / "call.mov", 0.5);
    make_movie(dir / "call.recovery-1.mov", 0.5);
    ASSERT_TRUE(joinMediaParts({{dir / "call.mov", 0}, {dir / "call.recovery-1.mov", c.second_offset}}, dir / "call.mov"));
    auto duration = movieDuration(dir / "call.mov");
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, c.expected, 0.001) << c.second_offset;
    EXPECT_FALSE(std::filesystem::exists(dir / "call.recovery-1.mov"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "no joined temporary is left";
  }
}

TEST(SysrecMovie, FailedJoinChangesNothing) {
  test_support::TempDir dir;
  make_movie(dir / "call.mov", 0.5);
  { std::ofstream(dir / "bad.mov") << "invalid test container"; }
  const auto before = contents(dir / "call.mov");
  EXPECT_FALSE(joinMediaParts({{dir / "call.mov", 0}, {dir / "bad.mov", 3}}, dir / "call.mov"));
  EXPECT_EQ(contents(dir / "call.mov"), before);
  EXPECT_TRUE(std::filesystem::exists(dir / "bad.mov"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);

  // One part, or none: nothing is read or written.
  EXPECT_TRUE(joinMediaParts({{dir / "bad.mov", 0}}, dir / "call.mov"));
  EXPECT_TRUE(joinMediaParts({}, dir / "call.mov"));
  EXPECT_EQ(contents(dir / "call.mov"), before);
}

// The audio frames of each track of a movie, in its order.
std::vector<std::int64_t> track_frames(const std::filesystem::path& movie) {
  std::vector<std::int64_t> frames;
  for (int track = 0; track < 2; ++track) {
    const auto probed = test_support::run_program({"ffprobe", "-v", "error", "-select_streams", "a:" + std::to_string(track),
                                                   "-count_packets", "-show_entries", "stream=duration_ts", "-of",
                                                   "csv=p=0", "file:" + movie.string()});
    if (!probed.ok() || probed.out.empty()) break;
    frames.push_back(std::stoll(probed.out));
  }
  return frames;
}

// A segment whose microphone gave less than the call's side, or nothing at all (the
// interruption came before its first buffer), keeps both tracks over the same span, so
// it joins with a segment that has both.
TEST(SysrecMovie, EveryTrackSpansTheLongest) {
  for (const int given : {0, 960, 24000}) {
    SCOPED_TRACE(given);
    test_support::TempDir dir;
    {
      auto movie = MovieWriter::create(dir / "call.mov");
      ASSERT_TRUE(movie);
      ASSERT_TRUE((*movie)->start({48000, 48000}));
      ASSERT_TRUE((*movie)->write(0, std::vector<float>(72000, 0.25f)));
      if (given > 0) ASSERT_TRUE((*movie)->write(1, std::vector<float>(static_cast<std::size_t>(given), 0.25f)));
      ASSERT_TRUE((*movie)->finish());
    }
    EXPECT_EQ(track_frames(dir / "call.mov"), (std::vector<std::int64_t>{72000, 72000}));
    make_movie(dir / "call.recovery-1.mov", 0.5);
    ASSERT_TRUE(joinMediaParts({{dir / "call.mov", 0}, {dir / "call.recovery-1.mov", 2}}, dir / "call.mov")) << "joined";
  }
}

// A segment that ended before any audio came (an interruption in the first seconds)
// holds no track; it joins as the gap before the next one, and a run of such segments
// alone is refused with every file as it was.
TEST(SysrecMovie, ASegmentWithNoAudioJoinsAsAGap) {
  test_support::TempDir dir;
  const auto empty = [&](const char* name) {
    auto movie = MovieWriter::create(dir / name);
    ASSERT_TRUE(movie);
    ASSERT_TRUE((*movie)->start({48000, 48000}));
    ASSERT_TRUE((*movie)->finish());
  };
  ASSERT_NO_FATAL_FAILURE(empty("call.mov"));
  ASSERT_NO_FATAL_FAILURE(empty("call.recovery-1.mov"));
  EXPECT_FALSE(joinMediaParts({{dir / "call.mov", 0}, {dir / "call.recovery-1.mov", 1}}, dir / "call.mov"));
  EXPECT_TRUE(std::filesystem::exists(dir / "call.recovery-1.mov"));
  make_movie(dir / "call.recovery-2.mov", 0.5);
  ASSERT_TRUE(joinMediaParts({{dir / "call.mov", 0}, {dir / "call.recovery-1.mov", 1}, {dir / "call.recovery-2.mov", 1.5}},
                             dir / "call.mov"));
  EXPECT_NEAR(*movieDuration(dir / "call.mov"), 2.0, 0.001);
  EXPECT_EQ(track_frames(dir / "call.mov"), (std::vector<std::int64_t>{96000, 96000}));
}

TEST(SysrecMovie, ExportedStemJoinsWithoutDecoding) {
  test_support::TempDir dir;
  {
    FixedFormatStemWriter writer(dir / "part.wav");
    ASSERT_TRUE(writer.write(MonoBuffer{std::vector<float>(8000, 0.25f), 16000}));
    ASSERT_TRUE(writer.close());
  }
  ASSERT_TRUE(exportToMovie(dir / "part.wav", dir / "a.mov"));
  ASSERT_TRUE(exportToMovie(dir / "part.wav", dir / "b.mov"));
  ASSERT_TRUE(joinMediaParts({{dir / "a.mov", 0}, {dir / "b.mov", 1.5}}, dir / "a.mov"));
  EXPECT_NEAR(*movieDuration(dir / "a.mov"), 2.0, 0.001);
}

}  // namespace
}  // namespace orvane::sysrec

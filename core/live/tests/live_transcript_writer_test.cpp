#include <sndfile.h>
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "orvane/base/paths.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live/transcript_line.hpp"
#include "orvane/live/transcript_writer.hpp"

namespace orvane::live::live_transcript {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A clock the test moves by hand, and a file write that can be made to fail.
struct Harness {
  steady_clock::time_point now = steady_clock::time_point(std::chrono::hours(1));
  bool fail_writes = false;
  bool fail_wav_writes = false;

  LiveTranscriptWriter open(bool save_wav = false) {
    clear_status_file();
    LiveWriterSeams seams;
    seams.now = [this] { return now; };
    seams.write = [this](int fd, std::string_view bytes) -> std::expected<void, IoError> {
      if (fail_writes) return std::unexpected(IoError::from_errno(ENOSPC));
      return base::util::write_all(fd, bytes);
    };
    seams.wav_write = [this](int fd, std::string_view bytes) -> std::expected<void, IoError> {
      if (fail_wav_writes) return std::unexpected(IoError::from_errno(ENOSPC));
      return base::util::write_all(fd, bytes);
    };
    auto w = LiveTranscriptWriter::open(save_wav, std::nullopt, false, std::move(seams));
    EXPECT_TRUE(w) << w.error().text();
    return std::move(*w);
  }
};

std::filesystem::path live_wav_path() { return base::data_dir() / "live-transcript.wav"; }

std::vector<TranscriptLine> lines_of(const LiveTranscriptWriter& w) { return parse_transcript_lines(slurp(w.path())); }

TEST(LiveTranscriptWriter, ALinkAtTheTranscriptsNameIsNotOpenedThrough) {
  const auto path = base::data_dir() / "live-transcript.jsonl";
  std::filesystem::create_directories(path.parent_path());
  const auto outside = path.parent_path().parent_path() / "elsewhere.txt";
  std::ofstream(outside) << "someone else's words\n";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(outside, path);

  auto w = LiveTranscriptWriter::open(false, std::nullopt, false, LiveWriterSeams{});
  EXPECT_FALSE(w);
  EXPECT_EQ(slurp(outside), "someone else's words\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  // The tests of one program may share a home: the next writer must find no link.
  std::filesystem::remove(path);
  std::filesystem::remove(outside);
}

TEST(LiveTranscriptWriter, NumbersLinesFromOneOverATruncatedPrivateFile) {
  const auto path = base::data_dir() / "live-transcript.jsonl";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"line":7,"ts":"2025-01-01T00:00:00+00:00","offset_ms":0,"duration_ms":0,"text":"old"})"
                      << "\n";
  ::chmod(path.c_str(), 0644);

  Harness h;
  auto w = h.open();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(slurp(path).empty());

  h.now += milliseconds(1500);
  EXPECT_TRUE(w.write_line("Hello there.", 1.2345));
  EXPECT_TRUE(w.write_line("General Kenobi.", -3.0));
  EXPECT_TRUE(w.write_line("Third line here.", std::nan("")));
  const auto lines = lines_of(w);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].line, i + 1);
  EXPECT_EQ(lines[0].offset_ms, 1500u);
  EXPECT_EQ(lines[0].duration_ms, 1234u);
  EXPECT_EQ(lines[1].duration_ms, 0u);
  EXPECT_EQ(lines[2].duration_ms, 0u);
  EXPECT_FALSE(lines[0].speaker);
  EXPECT_NE(slurp(path).find(R"("speaker":null)"), std::string::npos);

  auto status = read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, LiveSessionState::Healthy);
  EXPECT_EQ(status->line_count, 3u);
  EXPECT_EQ(status->last_final_at, lines[2].ts);

  const auto summary = std::move(w).finish();
  EXPECT_EQ(summary.line_count, 3u);
  EXPECT_DOUBLE_EQ(summary.duration_secs, 1.5);
  EXPECT_EQ(read_status()->state, LiveSessionState::Stopped);
}

TEST(LiveTranscriptWriter, CleanedAwayAndRepeatedTextWritesNothing) {
  Harness h;
  auto w = h.open();
  for (const char* nothing : {"[MUSIC]", "   \n  ", "(applause)", "[BLANK_AUDIO]."}) {
    EXPECT_TRUE(w.write_line(nothing, 1.0)) << nothing;
  }
  EXPECT_EQ(w.line_count(), 0u);
  EXPECT_TRUE(w.write_line("Same words again.", 1.0));
  EXPECT_TRUE(w.write_line("Same   words again.", 1.0));
  EXPECT_TRUE(w.write_line("Something else.", 1.0));
  EXPECT_TRUE(w.write_line("Same words again.", 1.0));
  const auto lines = lines_of(w);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, lines[0].text);
  EXPECT_EQ(w.line_count(), 3u);
}

TEST(LiveTranscriptWriter, AFailedWriteIsStickyAndLeavesTheStatusAlone) {
  Harness h;
  auto w = h.open();
  ASSERT_TRUE(w.write_line("Before the disk filled.", 1.0));
  h.fail_writes = true;
  EXPECT_FALSE(w.write_line("Lost to a full disk.", 1.0));
  const auto status_after_failure = slurp(status_path());
  h.fail_writes = false;
  EXPECT_FALSE(w.write_line("The disk has room again.", 1.0));
  EXPECT_TRUE(w.write_line("[MUSIC]", 1.0));
  EXPECT_EQ(slurp(status_path()), status_after_failure);
  EXPECT_EQ(w.line_count(), 1u);
  ASSERT_EQ(lines_of(w).size(), 1u);
}

TEST(LiveTranscriptWriter, StatusCarriesTheBacklog) {
  Harness h;
  auto w = h.open();
  w.dropped_utterances = 3;
  w.diagnostic = "standing note";
  w.write_status(LiveSessionState::Healthy, 0, std::nullopt);
  auto status = read_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->diagnostic, "transcription backlog: 3 utterance(s) dropped");
  EXPECT_EQ(status->dropped_utterances, 3u);
  EXPECT_FALSE(status->pending_utterances);

  w.write_status(LiveSessionState::Healthy, 0, "explicit");
  EXPECT_EQ(read_status()->diagnostic, "explicit");

  w.dropped_utterances = 0;
  w.write_status(LiveSessionState::Healthy, 0, std::nullopt);
  status = read_status();
  EXPECT_EQ(status->diagnostic, "standing note");
  EXPECT_FALSE(status->dropped_utterances);
  EXPECT_EQ(slurp(status_path()).find("dropped_utterances"), std::string::npos);
}

TEST(LiveTranscriptWriter, HeartbeatStallThresholdAndRate) {
  struct Case {
    std::uint64_t speech_ms;
    std::uint64_t pending;
    LiveSessionState state;
    std::optional<std::string> diagnostic;
  };
  const Case cases[] = {
      {89'999, 0, LiveSessionState::Healthy, std::nullopt},
      {90'000, 0, LiveSessionState::Degraded,
       "live transcription stalled: 90s of speech detected since the last transcribed line (1 line(s) so far); "
       "the transcription engine is not producing output"},
      {90'000, 1, LiveSessionState::Healthy, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    auto w = h.open();
    w.speech_ms = 5'000;
    ASSERT_TRUE(w.write_line("The last line.", 1.0));
    w.speech_ms = 5'000 + c.speech_ms;
    w.pending_utterances = c.pending;
    h.now += milliseconds(1000);
    w.heartbeat();
    auto status = read_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, c.state) << c.speech_ms;
    EXPECT_EQ(status->diagnostic, c.diagnostic) << c.speech_ms;
  }

  // A session whose model will not load says so in every heartbeat, lines or none.
  {
    Harness h;
    auto w = h.open();
    w.failure = "live transcript cannot run: no model";
    h.now += milliseconds(1000);
    w.heartbeat();
    EXPECT_EQ(read_status()->state, LiveSessionState::Failed);
    EXPECT_EQ(read_status()->diagnostic, "live transcript cannot run: no model");
    EXPECT_EQ(read_status()->line_count, 0u);
  }

  // Two heartbeats within one second write once; the first one after open writes at once.
  Harness h;
  auto w = h.open();
  w.heartbeat();
  const auto first = read_status();
  ASSERT_TRUE(first);
  h.now += milliseconds(999);
  w.speech_ms = 200'000;
  w.heartbeat();
  EXPECT_EQ(read_status()->state, LiveSessionState::Healthy);
  h.now += milliseconds(1);
  w.heartbeat();
  EXPECT_EQ(read_status()->state, LiveSessionState::Degraded);
}

// The samples of a WAV file as libsndfile reads them, with its format.
struct WavRead {
  SF_INFO info{};
  std::vector<short> samples;
};
std::optional<WavRead> read_wav(const std::filesystem::path& p) {
  WavRead r;
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &r.info);
  if (f == nullptr) return std::nullopt;
  r.samples.resize(static_cast<std::size_t>(r.info.frames));
  sf_read_short(f, r.samples.data(), r.info.frames);
  sf_close(f);
  return r;
}

TEST(LiveTranscriptWriter, AudioCopyIsPrivateWrittenAsItGoesAndFinalized) {
  Harness h;
  auto w = h.open(true);
  EXPECT_TRUE(w.keeps_wav());
  const auto wav = live_wav_path();
  struct stat st{};
  ASSERT_EQ(::stat(wav.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Full scale, beyond it both ways, a value that truncates, and NaN.
  const std::vector<float> chunk = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.50001f, -0.50001f, std::nanf("")};
  ASSERT_TRUE(w.write_wav(chunk));
  std::vector<float> more(1600, 0.25f);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.write_wav(more));
  // On disk before the end, not held in memory.
  EXPECT_GE(std::filesystem::file_size(wav), 2u * (chunk.size() + 10 * more.size()));

  std::move(w).finish();
  const auto read = read_wav(wav);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->info.samplerate, 16000);
  EXPECT_EQ(read->info.channels, 1);
  EXPECT_EQ(read->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(read->samples.size(), chunk.size() + 10 * more.size());
  const std::vector<short> want = {0, 32767, -32767, 32767, -32768, 16383, -16383, 0};
  EXPECT_EQ(std::vector<short>(read->samples.begin(), read->samples.begin() + 8), want);
  EXPECT_EQ(read->samples.back(), 8191);
}

TEST(LiveTranscriptWriter, AFailedAudioWriteStopsTheCopyAndKeepsWhatWasWritten) {
  Harness h;
  auto w = h.open(true);
  std::vector<float> chunk(1600, 0.1f);
  ASSERT_TRUE(w.write_wav(chunk));
  h.fail_wav_writes = true;
  const auto failed = w.write_wav(chunk);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IoErrorKind::StorageFull);
  EXPECT_FALSE(w.keeps_wav());
  h.fail_wav_writes = false;
  EXPECT_TRUE(w.write_wav(chunk));  // stopped for the session, silently
  EXPECT_TRUE(w.write_line("The transcript goes on.", 1.0));
  std::move(w).finish();
  const auto read = read_wav(live_wav_path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples.size(), 1600u);
}

TEST(LiveTranscriptWriter, AudioCopyThatCannotBeCreatedOrIsNotAskedFor) {
  // A folder where the copy goes: the writer runs without audio.
  {
    std::filesystem::remove(live_wav_path());  // a copy an earlier test of this program kept
    std::filesystem::create_directories(live_wav_path());
    Harness h;
    auto w = h.open(true);
    EXPECT_FALSE(w.keeps_wav());
    EXPECT_TRUE(w.write_wav(std::vector<float>(1600, 0.1f)));
    EXPECT_TRUE(w.write_line("Still transcribing.", 1.0));
    std::move(w).finish();
    std::filesystem::remove(live_wav_path());
  }
  // An earlier session's audio is not left to be paired with a transcript-only session.
  {
    std::ofstream(live_wav_path()) << "an earlier session's audio";
    Harness h;
    auto w = h.open(false);
    EXPECT_FALSE(w.keeps_wav());
    EXPECT_FALSE(std::filesystem::exists(live_wav_path()));
    std::move(w).finish();
  }
}

TEST(NormalizeLiveTranscriptText, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[00:01] Hello\nworld", "Hello world"},
      {"  plain words  ", "plain words"},
      {"[MUSIC]", std::nullopt},
      {"", std::nullopt},
      {" \n\n ", std::nullopt},
      {"Before\n[APPLAUSE]\nafter", "Before after"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_live_transcript_text(in), want) << in;
}

TEST(IsBracketedTag, Table) {
  const std::pair<std::string_view, bool> cases[] = {
      {"[MUSIC]", true},     {" [BLANK AUDIO]. ", true}, {"[00:12]", false},      {"[]", false},
      {"[a b c d e]", false}, {"[a b c d]", true},        {"MUSIC", false},        {"[x", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(is_bracketed_tag(in), want) << in;
  EXPECT_TRUE(is_bracketed_tag("[" + std::string(40, 'A') + "]"));
  EXPECT_FALSE(is_bracketed_tag("[" + std::string(41, 'A') + "]"));
}

}  // namespace
}  // namespace orvane::live::live_transcript

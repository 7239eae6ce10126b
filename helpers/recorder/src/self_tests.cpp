#include "self_tests.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "events.hpp"
#include "lifecycle.hpp"
#include "movie.hpp"
#include "pcm_layout.hpp"
#include "stem_writer.hpp"

namespace orvane::sysrec {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line) { (void)!::write(2, line.data(), line.size()); }

// A private (0700) folder under TMPDIR, removed with everything in it.
class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix) {
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    path_ = base / (prefix + fresh_uuid());
    if (ec || ::mkdir(path_.c_str(), 0700) != 0) {
      error_ = posix_error(ec ? ec.value() : errno, "cannot create " + path_.string());
    }
  }
  ~TestFolder() {
    if (error_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::optional<RecorderError>& error() const { return error_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
  std::optional<RecorderError> error_;
};

std::expected<std::vector<char>, RecorderError> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(posix_error(errno, "cannot read " + path.string()));
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct WavContent {
  std::int64_t frames = 0;
  double rate = 0;
  std::vector<float> samples;
};

std::expected<WavContent, RecorderError> read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected(sysrec_error(1, "cannot read " + path.string() + ": " + sf_strerror(nullptr)));
  WavContent content{info.frames, static_cast<double>(info.samplerate), {}};
  content.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, content.samples.data(), info.frames);
  sf_close(file);
  return content;
}

// The samples of the data chunk as the file's bytes give them, walking the chunks.
std::expected<std::vector<float>, RecorderError> data_chunk_floats(const std::vector<char>& bytes, std::size_t count) {
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      const std::size_t start = pos + 8;
      if (bytes.size() - start < count * 4) break;
      std::vector<float> samples(count);
      for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + start + 4 * k, 4);
        samples[k] = std::bit_cast<float>(word);
      }
      return samples;
    }
    pos += 8 + size + (size % 2);
  }
  return std::unexpected(sysrec_error(10, "the test stem has no complete data chunk"));
}

void bookkeeping_checks(std::vector<bool>& checks) {
  CaptureLifecycle first;
  checks.push_back(first.beginRecovery());
  checks.push_back(!first.beginRecovery());
  checks.push_back(first.nextAttempt(0) == 1);
  checks.push_back(first.finishRecovery(1));
  checks.push_back(first.beginRecovery());
  checks.push_back(first.nextAttempt(1) == 2);
  checks.push_back(!first.finishRecovery(1));
  checks.push_back(first.requestStop());
  checks.push_back(!first.isCurrentAttempt(2));
  checks.push_back(!first.finishRecovery(2));
  checks.push_back(!first.nextAttempt(2).has_value());

  CaptureLifecycle second;
  for (std::int64_t i = 1; i <= 3; ++i) {
    checks.push_back(second.beginRecovery());
    checks.push_back(second.nextAttempt(static_cast<double>(i)) == i);
    checks.push_back(second.finishRecovery(i));
  }
  checks.push_back(second.beginRecovery());
  checks.push_back(!second.nextAttempt(4).has_value());
  second.requestStop();
  checks.push_back(second.exitStatus() == 1);

  CaptureLifecycle third;
  for (std::int64_t i = 1; i <= 5; ++i) {
    checks.push_back(third.beginRecovery());
    checks.push_back(third.nextAttempt(61.0 * static_cast<double>(i)) == i);
    checks.push_back(third.finishRecovery(i));
  }
  third.requestStop();
  checks.push_back(third.exitStatus() == 0);
}

std::expected<void, RecorderError> file_checks(std::vector<bool>& checks) {
  TestFolder folder("orvane-recovery-test-");
  if (folder.error()) return std::unexpected(*folder.error());
  const std::vector<float> up(8000, 0.25f);
  const std::vector<float> down(8000, -0.25f);
  const auto first = makeMonoFloatBuffer(up, 16000);
  const auto second = makeMonoFloatBuffer(down, 16000);
  if (!first || !second) return std::unexpected(sysrec_error(10, "cannot make the test buffers"));
  {
    FixedFormatStemWriter writer(folder / "continuous.wav");
    if (auto w = writer.write(*first); !w) return std::unexpected(w.error());
    writer.markResume(2.0);
    if (auto w = writer.write(*second); !w) return std::unexpected(w.error());
    if (auto c = writer.close(); !c) return std::unexpected(c.error());
  }
  auto wav = read_wav(folder / "continuous.wav");
  if (!wav) return std::unexpected(wav.error());
  auto bytes = read_bytes(folder / "continuous.wav");
  if (!bytes) return std::unexpected(bytes.error());
  auto samples = data_chunk_floats(*bytes, 40000);
  if (!samples) return std::unexpected(samples.error());
  const auto& s = *samples;
  checks.push_back(wav->frames == 40000);
  checks.push_back(std::fabs(s[0] - 0.25f) < 0.001f && std::fabs(s[7999] - 0.25f) < 0.001f);
  bool silent = true;
  for (std::size_t k = 8000; k < 32000; ++k) silent = silent && s[k] == 0.0f;
  checks.push_back(silent);
  checks.push_back(std::fabs(s[32000] + 0.25f) < 0.001f && std::fabs(s[39999] + 0.25f) < 0.001f);

  {
    FixedFormatStemWriter writer(folder / "part.wav");
    if (auto w = writer.write(*first); !w) return std::unexpected(w.error());
    if (auto c = writer.close(); !c) return std::unexpected(c.error());
  }
  if (auto e = exportToMovie(folder / "part.wav", folder / "a.mov"); !e) return e;
  if (auto e = exportToMovie(folder / "part.wav", folder / "b.mov"); !e) return e;
  if (auto j = joinMediaParts({{folder / "a.mov", 0.0}, {folder / "b.mov", 1.5}}, folder / "a.mov"); !j) return j;
  auto duration = movieDuration(folder / "a.mov");
  if (!duration) return std::unexpected(duration.error());
  checks.push_back(std::fabs(*duration - 2.0) < 0.02);
  checks.push_back(!fs::exists(folder / "b.mov"));

  auto before = read_bytes(folder / "a.mov");
  if (!before) return std::unexpected(before.error());
  {
    std::ofstream invalid(folder / "invalid.mov", std::ios::binary);
    invalid << "invalid test container";
    if (!invalid) return std::unexpected(posix_error(errno, "cannot write invalid.mov"));
  }
  const auto second_join = joinMediaParts({{folder / "a.mov", 0.0}, {folder / "invalid.mov", 3.0}}, folder / "a.mov");
  checks.push_back(!second_join.has_value());
  auto after = read_bytes(folder / "a.mov");
  if (!after) return std::unexpected(after.error());
  checks.push_back(*after == *before);
  checks.push_back(fs::exists(folder / "invalid.mov"));
  return {};
}

Event checks_record(const char* event, const std::vector<bool>& checks) {
  std::vector<std::int64_t> failed;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (!checks[i]) failed.push_back(static_cast<std::int64_t>(i));
  }
  Event record;
  record["event"] = event;
  record["status"] = failed.empty() && !checks.empty() ? "ok" : "failed";
  record["checks"] = checks.size();
  record["failed_checks"] = failed;
  return record;
}

bool near(float a, float b) { return std::fabs(a - b) < 0.00001f; }

StreamDescription test_description(std::uint32_t flags, std::uint32_t bytes_per_frame, std::uint32_t channels,
                                   std::uint32_t bits) {
  StreamDescription d;
  d.sample_rate = 16000;
  d.format_id = kFormatLinearPCM;
  d.format_flags = flags;
  d.bytes_per_packet = bytes_per_frame;
  d.frames_per_packet = 1;
  d.bytes_per_frame = bytes_per_frame;
  d.channels_per_frame = channels;
  d.bits_per_channel = bits;
  return d;
}

template <class T>
void append_le(std::vector<std::byte>& bytes, T value) {
  const auto raw = std::bit_cast<std::array<std::byte, sizeof(T)>>(value);
  bytes.insert(bytes.end(), raw.begin(), raw.end());
}

std::optional<std::vector<float>> decodeMono(const std::vector<std::byte>& bytes, std::int64_t frames,
                                             const StreamDescription& d) {
  std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
  if (!downmixToMono(bytes, frames, d, out)) return std::nullopt;
  return out;
}

bool decoder_cases() {
  std::vector<std::byte> s16, s32;
  append_le<std::uint16_t>(s16, 0x4000);
  append_le<std::uint16_t>(s16, 0xC000);
  append_le<std::uint32_t>(s32, 0x40000000);
  append_le<std::uint32_t>(s32, 0xC0000000);
  std::vector<std::byte> floats;
  for (float v : {0.75f, 0.25f, -0.75f, -0.25f}) append_le(floats, v);
  std::vector<std::byte> unsigned16;
  append_le<std::uint16_t>(unsigned16, 0x8000);
  const std::vector<std::optional<std::vector<float>>> pairs = {
      decodeMono(s16, 2, test_description(0xC, 2, 1, 16)),
      decodeMono(s32, 2, test_description(0x14, 4, 1, 16)),
      decodeMono(s32, 2, test_description(0xC, 4, 1, 32)),
      decodeMono(floats, 2, test_description(0x9, 8, 2, 32)),
  };
  bool ok = true;
  for (const auto& result : pairs) {
    ok = ok && result && result->size() == 2 && near((*result)[0], 0.5f) && near((*result)[1], -0.5f);
  }
  const auto zero = decodeMono(unsigned16, 1, test_description(0x8, 2, 1, 16));
  return ok && zero && zero->size() == 1 && near((*zero)[0], 0.0f);
}

struct StemCases {
  bool passed = false;
  std::uint64_t framesSilenced = 0;
};

std::expected<StemCases, RecorderError> stem_cases() {
  TestFolder folder("orvane-pcm-self-test-");
  if (folder.error()) return std::unexpected(*folder.error());
  StemCases result;
  bool a = false, b = false, c = false;
  {
    FixedFormatStemWriter writer(folder / "rate-change.wav");
    const std::vector<float> quarter(480, 0.25f);
    auto first = makeMonoFloatBuffer(quarter, 48000);
    if (!first) return std::unexpected(RecorderError{"PellumPCMTest", 1, "PellumPCMTest error 1"});
    if (auto w = writer.write(*first); !w) return std::unexpected(w.error());
    std::vector<std::byte> bytes;
    for (int i = 0; i < 160; ++i) append_le<std::uint32_t>(bytes, 0x40000000);
    auto decoded = decodeMono(bytes, 160, test_description(0x14, 4, 1, 16));
    std::optional<MonoBuffer> second;
    if (decoded) second = makeMonoFloatBuffer(*decoded, 16000);
    if (!second) return std::unexpected(RecorderError{"PellumPCMTest", 2, "PellumPCMTest error 2"});
    if (auto w = writer.write(*second); !w) return std::unexpected(w.error());
    if (auto cl = writer.close(); !cl) return std::unexpected(cl.error());
    auto wav = read_wav(folder / "rate-change.wav");
    if (!wav) return std::unexpected(wav.error());
    a = wav->rate == 48000.0 && wav->frames >= 900;
    for (std::size_t k = static_cast<std::size_t>(wav->frames * 3 / 4); k < wav->samples.size(); ++k) {
      b = b || std::fabs(wav->samples[k]) > 0.1f;
    }
  }
  {
    FixedFormatStemWriter writer(folder / "silence-fill.wav");
    const std::vector<float> quarter(120, 0.25f);
    auto first = makeMonoFloatBuffer(quarter, 48000);
    if (!first) return std::unexpected(RecorderError{"PellumPCMTest", 4, "PellumPCMTest error 4"});
    if (auto w = writer.write(*first); !w) return std::unexpected(w.error());
    auto silence = writer.writeSilence(80, 48000.0);
    if (!silence) return std::unexpected(silence.error());
    if (auto cl = writer.close(); !cl) return std::unexpected(cl.error());
    auto wav = read_wav(folder / "silence-fill.wav");
    if (!wav) return std::unexpected(wav.error());
    c = wav->frames == 200 && *silence == 80 && writer.framesSilenced() == 80 && writer.framesWritten() == 200;
    for (std::size_t k = 120; c && k < 200; ++k) c = near(wav->samples[k], 0.0f);
    result.framesSilenced = writer.framesSilenced();
  }
  result.passed = a && b && c;
  return result;
}

}  // namespace

bool runCaptureLifecycleSelfTest() {
  CaptureLifecycle a, b, c;
  b.requestStop();
  const bool first = c.markInterrupted();
  const bool second = c.markInterrupted();
  c.requestStop();
  const bool ok = a.exitStatus() == 1 && b.exitStatus() == 0 && !b.markInterrupted() &&
                  (first && !second && c.exitStatus() == 1);
  Event record;
  record["event"] = "capture_lifecycle_self_test";
  record["status"] = ok ? "ok" : "failed";
  record["cases"] = 4;
  events().emit(record);
  return ok;
}

bool runCaptureRecoverySelfTest() {
  std::vector<bool> checks;
  bookkeeping_checks(checks);
  if (auto files = file_checks(checks); !files) {
    say("capture recovery self-test failed: " + files.error().message + "\n");
    checks.push_back(false);
  }
  const auto record = checks_record("capture_recovery_self_test", checks);
  events().emit(record);
  return record["status"] == "ok";
}

bool runPCMDecoderSelfTest() {
  const bool decoded = decoder_cases();
  auto stems = stem_cases();
  if (!stems) say("PCM stem self-test failed: " + stems.error().message + "\n");
  if (!decoded || !stems || !stems->passed) {
    say("PCM decoder self-test failed\n");
    return false;
  }
  Event record;
  record["event"] = "pcm_decoder_self_test";
  record["status"] = "ok";
  record["cases"] = 7;
  record["frames_silenced"] = stems->framesSilenced;
  events().emit(record);
  return true;
}

bool runStopEventsSelfTest() {
  std::vector<bool> checks;
  TestFolder folder("pellum-stop-events-");
  [&] {
    if (folder.error()) {
      checks.push_back(false);
      return;
    }
    const auto voice_url = folder / "call.voice.wav";
    const auto system_url = folder / "call.system.wav";
    FixedFormatStemWriter voice(voice_url);
    FixedFormatStemWriter system(system_url);
    const std::vector<float> v(4800, 0.25f);
    const std::vector<float> s(2400, 0.1f);
    auto voice_buffer = makeMonoFloatBuffer(v, 48000);
    auto system_buffer = makeMonoFloatBuffer(s, 48000);
    for (int i = 0; i < 10; ++i) {
      if (!voice.write(*voice_buffer)) return checks.push_back(false);
    }
    for (int i = 0; i < 5; ++i) {
      if (!system.write(*system_buffer)) return checks.push_back(false);
    }
    const Event record = closeStems(&voice, voice_url, &system, system_url);
    auto is = [&](const char* key, std::uint64_t value) {
      return record.contains(key) && record[key].is_number_unsigned() && record[key].get<std::uint64_t>() == value;
    };
    checks.push_back(record.value("event", "") == "stems_closed");
    checks.push_back(is("voice_frames", 48000));
    checks.push_back(is("system_frames", 12000));
    checks.push_back(is("voice_duration_ms", 1000));
    checks.push_back(is("system_duration_ms", 250));
    auto voice_wav = read_wav(voice_url);
    auto system_wav = read_wav(system_url);
    if (!voice_wav || !system_wav) return checks.push_back(false);
    checks.push_back(voice_wav->frames == 48000);
    checks.push_back(system_wav->frames == 12000);
    checks.push_back(record.value("voice_stem", "") == voice_url.string());
  }();
  const auto record = checks_record("stop_events_self_test", checks);
  events().emit(record);
  return record["status"] == "ok";
}

}  // namespace orvane::sysrec

// Tailing growing stems: header parse on a partial file, frame reads that carry partial
// frames and the picking phase, stall detach and re-attach, and the final drain.
#include "orvane/capture/stem_tail.hpp"
#include "stem_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/live/input_progress.hpp"

namespace orvane::capture::stem_tail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using live::live_input_progress::InputCounter;
using live::live_input_progress::InputProgress;
using live::live_input_progress::InputStage;

std::uint16_t tail_u16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t tail_u32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::string tail_os_error() { return std::strerror(errno); }

bool sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(20ms, until - Clock::now()));
  }
  return true;
}

// Waits while the sidecar's queue is full (shown as the stage "send"); false when the
// sidecar is gone.
bool send(const SidecarSender& sender, std::vector<float> chunk, InputProgress& progress) {
  const auto size = chunk.size();
  progress.set(InputCounter::ChunkRemainingSamples, size);
  {
    auto guard = progress.enter_stage(InputStage::Send);
    while (!sender->try_send(chunk)) {
      if (sender->receiver_gone()) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  progress.set(InputCounter::ChunkRemainingSamples, 0);
  progress.add(InputCounter::SamplesSent, size);
  progress.add(InputCounter::SendsCompleted, 1);
  progress.note_progress();
  return true;
}

void poll(StemState& stem, const char* name, InputProgress& progress, InputStage stage, InputCounter read_counter) {
  if (!stem.reader) return;
  const auto before = stem.pending.size();
  {
    auto guard = progress.enter_stage(stage);
    auto polled = poll_stem(stem);
    if (!polled) {
      progress.add(InputCounter::PollErrors, 1);
      spdlog::debug("{} stem poll failed; continuing error={}", name, polled.error());
    } else if (*polled) {
      spdlog::info("{} stem resumed producing frames; re-attaching it to the live transcript mix", name);
    }
  }
  const auto read = stem.pending.size() - before;
  if (read == 0) {
    progress.add(InputCounter::EmptyPolls, 1);
  } else {
    progress.add(read_counter, read);
    progress.note_progress();
  }
}

void note_pending(const StemState& voice, const StemState& system, InputProgress& progress) {
  progress.set(InputCounter::VoicePendingSamples, voice.pending.size());
  progress.set(InputCounter::SystemPendingSamples, system.pending.size());
}

std::vector<float> take_chunk(StemState& voice, StemState& system) {
  if (voice.active && system.active) {
    const auto n = std::min(voice.pending.size(), system.pending.size());
    auto chunk = mix_stem_samples(std::span(voice.pending).first(n), std::span(system.pending).first(n));
    voice.pending.erase(voice.pending.begin(), voice.pending.begin() + static_cast<std::ptrdiff_t>(n));
    system.pending.erase(system.pending.begin(), system.pending.begin() + static_cast<std::ptrdiff_t>(n));
    return chunk;
  }
  for (auto* stem : {&voice, &system}) {
    if (stem->active) return std::exchange(stem->pending, {});
  }
  return {};
}

}  // namespace

std::expected<StemReader, std::string> parse_stem_header(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("open {}: {}", path.string(), tail_os_error()));
  unsigned char head[4096];
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  if (n < 0) return std::unexpected(fmt::format("read header {}: {}", path.string(), tail_os_error()));
  const auto size = static_cast<std::size_t>(n);
  if (size < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::unexpected(std::string("not a RIFF/WAVE stem"));
  }
  StemReader reader;
  reader.path = path;
  bool fmt_ok = false;
  std::size_t offset = 12;
  while (true) {
    if (offset + 8 > size) return std::unexpected(std::string("no data chunk in header window"));
    const std::uint32_t chunk_size = tail_u32(head + offset + 4);
    if (std::memcmp(head + offset, "fmt ", 4) == 0) {
      if (offset + 24 > size) return std::unexpected(std::string("fmt chunk truncated"));
      const auto tag = tail_u16(head + offset + 8);
      const auto bits = tail_u16(head + offset + 22);
      if ((tag == 1 && bits == 16) || ((tag == 3 || tag == 0xFFFE) && bits == 32) || (tag == 0xFFFE && bits == 16)) {
        reader.float32 = bits == 32;
      } else {
        return std::unexpected(fmt::format("unsupported stem format (tag {}, {} bits)", tag, bits));
      }
      reader.channels = tail_u16(head + offset + 10);
      reader.sample_rate = tail_u32(head + offset + 12);
      if (reader.channels < 1 || reader.channels > 32 || reader.sample_rate == 0) {
        return std::unexpected(std::string("implausible stem format"));
      }
      fmt_ok = true;
    } else if (std::memcmp(head + offset, "data", 4) == 0) {
      if (!fmt_ok) return std::unexpected(std::string("data chunk before fmt"));
      reader.read_offset = offset + 8;
      return reader;
    }
    offset += 8 + static_cast<std::size_t>(chunk_size) + (chunk_size % 2);
  }
}

std::vector<float> downmix_to_16k(StemReader& reader, std::span<const unsigned char> frames) {
  const std::size_t bytes = reader.float32 ? 4 : 2;
  const std::size_t frame = reader.channels * bytes;
  const std::size_t count = frames.size() / frame;
  const double step = reader.sample_rate / 16000.0;
  std::vector<float> out;
  for (std::size_t j = 0; j < count; ++j) {
    if (reader.pick_position > static_cast<double>(j)) continue;
    float sum = 0;
    for (std::size_t c = 0; c < reader.channels; ++c) {
      const auto* at = frames.data() + j * frame + c * bytes;
      if (reader.float32) {
        float f;
        std::memcpy(&f, at, 4);
        sum += f;
      } else {
        sum += static_cast<float>(static_cast<std::int16_t>(tail_u16(at))) / 32768.0f;
      }
    }
    out.push_back(sum / reader.channels);
    reader.pick_position += step;
  }
  reader.pick_position -= static_cast<double>(count);
  return out;
}

std::expected<std::vector<float>, std::string> read_stem_frames(StemReader& reader, std::size_t max_bytes) {
  base::util::UniqueFd fd(::open(reader.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("reopen {}: {}", reader.path.string(), tail_os_error()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("stat {}: {}", reader.path.string(), tail_os_error()));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (reader.read_offset >= length) return std::vector<float>{};
  std::string bytes = std::move(reader.pending_bytes);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - reader.read_offset, max_bytes));
  const std::size_t had = bytes.size();
  bytes.resize(had + want);
  const ssize_t n = ::pread(fd.get(), bytes.data() + had, want, static_cast<off_t>(reader.read_offset));
  if (n < 0) return std::unexpected(fmt::format("read {}: {}", reader.path.string(), tail_os_error()));
  bytes.resize(had + static_cast<std::size_t>(n));
  reader.read_offset += static_cast<std::uint64_t>(n);
  const std::size_t frame = reader.channels * (reader.float32 ? 4u : 2u);
  const std::size_t whole = bytes.size() / frame * frame;
  reader.pending_bytes = bytes.substr(whole);
  return downmix_to_16k(reader, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), whole));
}

std::vector<float> mix_stem_samples(std::span<const float> voice, std::span<const float> system) {
  std::vector<float> out(std::min(voice.size(), system.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::clamp(voice[i] + system[i], -1.0f, 1.0f);
  return out;
}

std::expected<bool, std::string> poll_stem(StemState& stem) {
  auto samples = read_stem_frames(*stem.reader);
  if (!samples) return std::unexpected(samples.error());
  if (samples->empty()) return false;
  stem.pending.insert(stem.pending.end(), samples->begin(), samples->end());
  stem.last_frames = Clock::now();
  if (stem.active) return false;
  stem.active = true;
  return true;
}

void tail_stems_into_live(const std::filesystem::path& voice_path, const std::optional<std::filesystem::path>& system_path,
                          SidecarSender sender, std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds poll_every) {
  StemState voice;
  StemState system;
  auto progress = InputProgress::start("stem-feeder");
  const auto start = Clock::now();
  std::optional<Clock::time_point> first_reader_at;
  // Header wait: up to 30 s for the first header, then up to 3 s for the other.
  while (true) {
    auto waiting = progress.enter_stage(InputStage::HeaderWait);
    if (stop->load()) return;
    if (!voice.reader) {
      if (auto r = parse_stem_header(voice_path)) voice.reader = std::move(*r);
    }
    if (system_path && !system.reader) {
      if (auto r = parse_stem_header(*system_path)) system.reader = std::move(*r);
    }
    const bool any = voice.reader || system.reader;
    if (any && !first_reader_at) first_reader_at = Clock::now();
    if (voice.reader && (system.reader || !system_path)) break;
    if (first_reader_at && Clock::now() - *first_reader_at >= 3s) break;
    if (Clock::now() - start >= 30s) {
      if (any) break;
      spdlog::warn("no usable stem header appeared; live transcript will not run for this capture voice_stem={} "
                   "system_stem={}",
                   voice_path.string(), system_path ? system_path->string() : "");
      return;
    }
    if (!sleep_unless(*stop, 250ms)) return;
  }
  if (!voice.reader) spdlog::warn("voice stem unavailable; live transcript is using system audio only stem={}", voice_path.string());
  if (system_path && !system.reader) {
    spdlog::warn("system stem unavailable; live transcript is using voice audio only stem={}", system_path->string());
  }
  voice.active = voice.reader.has_value();
  system.active = system.reader.has_value();
  voice.last_frames = system.last_frames = Clock::now();

  while (!stop->load()) {
    poll(voice, "voice", progress, InputStage::VoicePoll, InputCounter::VoiceSamplesRead);
    poll(system, "system", progress, InputStage::SystemPoll, InputCounter::SystemSamplesRead);
    if (voice.active && system.active) {
      const auto now = Clock::now();
      if (voice.pending.empty() && system.pending.size() >= 32'000 && now - voice.last_frames >= 2s) {
        voice.active = false;
        voice.pending.clear();
        spdlog::warn("voice stem stopped producing frames; live transcript is continuing with system audio only and will "
                     "re-attach voice if frames resume");
      } else if (system.pending.empty() && voice.pending.size() >= 32'000 && now - system.last_frames >= 2s) {
        system.active = false;
        system.pending.clear();
        spdlog::warn("system stem stopped producing frames; live transcript is continuing with voice audio only and will "
                     "re-attach system audio if frames resume");
      }
    }
    note_pending(voice, system, progress);
    auto chunk = progress.in_stage(InputStage::Mix, [&] { return take_chunk(voice, system); });
    note_pending(voice, system, progress);
    if (!chunk.empty() && !send(sender, std::move(chunk), progress)) return;
    if (!progress.in_stage(InputStage::PollSleep, [&] { return sleep_unless(*stop, poll_every); })) break;
  }
  // Final drain: the common part mixed, then what is left of each, voice first.
  for (auto* stem : {&voice, &system}) {
    if (stem->reader) {
      if (auto s = read_stem_frames(*stem->reader); s && stem->active) stem->pending.insert(stem->pending.end(), s->begin(), s->end());
    }
  }
  auto last = take_chunk(voice, system);
  if (voice.active) last.insert(last.end(), voice.pending.begin(), voice.pending.end());
  if (system.active) last.insert(last.end(), system.pending.begin(), system.pending.end());
  if (!last.empty()) (void)sender->try_send(std::move(last));
}

std::optional<std::thread> spawn_live_transcription_from_stems(const std::filesystem::path& voice,
                                                               const std::optional<std::filesystem::path>& system,
                                                               const config::Config& config,
                                                               std::shared_ptr<std::atomic<bool>> stop,
                                                               std::optional<copilot::RelayAttachment> attachment) {
  auto sidecar = capture::start_live_sidecar(config, stop, std::move(attachment));
  if (!sidecar) return std::nullopt;
  try {
    // It ends on `stop`, which the owner of the sidecar sets; the program's end waits
    // for it.
    base::util::late_threads::start([voice, system, sender = sidecar->sender, stop] {
      tail_stems_into_live(voice, system, sender, stop);
      sender->sender_done();
    });
  } catch (const std::system_error& e) {
    spdlog::warn("could not start stem tail feeder; live transcript unavailable error={}", e.what());
    sidecar->sender->sender_done();
  }
  return std::move(sidecar->thread);
}

bool finish_live_transcription(const std::shared_ptr<std::atomic<bool>>& stop, std::optional<std::thread> sidecar,
                               const std::filesystem::path& recording, std::chrono::milliseconds budget) {
  stop->store(true);
  if (!sidecar || !sidecar->joinable()) return false;
  // A joinable thread cannot be polled; wait for it on a helper within the budget.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Let go with the sidecar past the budget; the program's end then waits for both.
  std::thread waiter(base::util::late_threads::under_ticket([t = std::move(*sidecar), done]() mutable {
    t.join();
    done->set_value();
  }));
  if (finished.wait_for(budget) == std::future_status::ready) {
    waiter.join();
  } else {
    spdlog::warn("live sidecar still finishing at stop; keeping its last checkpoint and transcribing the rest");
    // The abandoned sidecar's later coverage writes are then refused as stale.
    (void)live::live_transcript::advance_sidecar_epoch();
    waiter.detach();
  }
  live::live_transcript::archive_coverage_for_recording(recording, 0);
  auto manifest = recording;
  manifest.replace_extension("live.json");
  std::error_code ec;
  return std::filesystem::exists(manifest, ec);
}

}  // namespace orvane::capture::stem_tail

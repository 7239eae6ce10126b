// The decode worker itself: this program started again with a marker in its
// environment and one input path. FFmpeg's libraries decode inside a process whose
// address space is capped, so a hostile or broken file can exhaust only this child.
// The PCM (16 kHz mono s16le) goes to stdout; a failure is one line on stderr.
// FFmpeg's libraries are loaded only here, when the worker starts: linked into the
// program, they (and the seventy-odd libraries they pull in) would be mapped and
// relocated at the start of every command.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode_worker_ceiling.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/shared_library.hpp"
#include "orvane/storage/audio_budget.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"

namespace orvane::transcribe::audio_decode_worker {

namespace {

// The FFmpeg entry points the worker calls, by library.
#define PELLUM_FFMPEG_FUNCTIONS(X)          \
  X(avutil, av_channel_layout_compare)      \
  X(avutil, av_channel_layout_copy)         \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(avutil, av_dict_free)                   \
  X(avutil, av_dict_set)                    \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_freep)                       \
  X(avutil, av_log_set_level)               \
  X(avutil, av_malloc)                      \
  X(avutil, av_strerror)                    \
  X(avformat, av_find_input_format)         \
  X(avformat, av_read_frame)                \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_close_input)         \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_open_input)          \
  X(avformat, avio_alloc_context)           \
  X(avformat, avio_context_free)            \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, avcodec_send_packet)           \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_convert)                \
  X(swresample, swr_free)                   \
  X(swresample, swr_init)

struct Ffmpeg {
#define PELLUM_FFMPEG_MEMBER(lib, name) decltype(&::name) name = nullptr;
  PELLUM_FFMPEG_FUNCTIONS(PELLUM_FFMPEG_MEMBER)
#undef PELLUM_FFMPEG_MEMBER
};

const Ffmpeg* ff = nullptr;

// Each library by the soname of the headers this file was built against, so a library
// of another major version (another ABI) is never taken.
#define PELLUM_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
struct Library {
  const char* soname;
  void* handle = nullptr;
};

// Loads the four libraries and every entry point, or says which could not be found.
std::expected<Ffmpeg, std::string> load_ffmpeg() {
  Library avutil{PELLUM_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)};
  Library avcodec{PELLUM_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)};
  Library avformat{PELLUM_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};
  Library swresample{PELLUM_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)};
  for (Library* lib : {&avutil, &avcodec, &avformat, &swresample}) {
    auto handle = base::util::load_shared_library(lib->soname);
    if (!handle) return std::unexpected(std::move(handle.error().message));
    lib->handle = *handle;
  }
  Ffmpeg loaded;
#define PELLUM_FFMPEG_LOAD(lib, name)                                                                \
  if (auto symbol = base::util::shared_library_symbol<decltype(::name)>(lib.handle, lib.soname, #name)) \
    loaded.name = *symbol;                                                                           \
  else                                                                                               \
    return std::unexpected(std::move(symbol.error().message));
  PELLUM_FFMPEG_FUNCTIONS(PELLUM_FFMPEG_LOAD)
#undef PELLUM_FFMPEG_LOAD
  return loaded;
}
#undef PELLUM_SONAME

}  // namespace

namespace {

constexpr int status_ok = 0;
constexpr int status_input = 65;
constexpr int status_ceiling = 71;
constexpr int status_output = 74;
constexpr int io_buffer = 65'536;
constexpr int default_rate = 44'100;

struct Failure {
  std::string text;
};

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff->av_strerror(err, buf, sizeof buf);
  return buf;
}

std::optional<std::uint64_t> virtual_size() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<Failure> install_ceiling() {
  const auto ceiling = address_space_ceiling(virtual_size());
  if (!ceiling) return Failure{ceiling.error()};
  const rlimit limit{*ceiling, *ceiling};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return Failure{"decode worker could not install its address-space ceiling"};
  return std::nullopt;
}

// Reads the one input file through our own descriptor.
struct Input {
  int fd = -1;
  bool failed = false;
  int error = 0;
};

int read_input(void* opaque, std::uint8_t* buf, int size) {
  auto* in = static_cast<Input*>(opaque);
  for (;;) {
    const ssize_t n = ::read(in->fd, buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    in->failed = true;
    in->error = errno;
    return AVERROR(errno);
  }
}

// MP4 files usually end with their index: the demuxer reads it there, then comes back
// for the samples. A failed seek is the demuxer's to report, not a read error.
std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<Input*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(in->fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t at = ::lseek(in->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// A playlist or reference container must not pull in any other file.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct Demuxer {
  Input input;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  ~Demuxer() {
    if (format) ff->avformat_close_input(&format);
    if (io) {
      ff->av_freep(&io->buffer);
      ff->avio_context_free(&io);
    }
    if (input.fd >= 0) ::close(input.fd);
  }
};

std::optional<Failure> open_input(Demuxer& d, const std::string& path, int& track) {
  d.input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (d.input.fd < 0) return Failure{fmt::format("input unavailable: {}", std::strerror(errno))};
  auto* buffer = static_cast<unsigned char*>(ff->av_malloc(io_buffer));
  d.io = ff->avio_alloc_context(buffer, io_buffer, 0, &d.input, &read_input, nullptr, &seek_input);
  d.format = ff->avformat_alloc_context();
  if (!buffer || !d.io || !d.format) return Failure{"probe failed: out of memory"};
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.format->io_open = &refuse_open;
  AVDictionary* options = nullptr;
  ff->av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
  const std::string ext = [&] {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string()
                                                                                   : path.substr(dot + 1);
  }();
  const AVInputFormat* hint = ext.empty() ? nullptr : ff->av_find_input_format(ext.c_str());
  int rc = ff->avformat_open_input(&d.format, nullptr, hint, &options);
  ff->av_dict_free(&options);
  if (rc < 0) {
    d.format = nullptr;  // freed by avformat_open_input on failure
    return Failure{fmt::format("probe failed: {}", av_text(rc))};
  }
  if ((rc = ff->avformat_find_stream_info(d.format, nullptr)) < 0)
    return Failure{fmt::format("probe failed: {}", av_text(rc))};
  track = -1;
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    const auto* par = d.format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return Failure{"no audio track found"};
  return std::nullopt;
}

std::string shortest(double v) {
  std::string s = fmt::format("{}", v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

int probe(Demuxer& d, int track) {
  const AVStream* s = d.format->streams[track];
  // FFmpeg has no "declared none" apart from 0, so a zero rate is a rate not declared.
  if (s->codecpar->sample_rate <= 0) return fmt::print(stderr, "container declared no sample rate\n"), status_input;
  if (s->duration == AV_NOPTS_VALUE) return fmt::print(stderr, "container declared no frame count\n"), status_input;
  const double secs = static_cast<double>(s->duration) * av_q2d(s->time_base);
  fmt::print("{}\n", shortest(secs));
  return std::fflush(stdout) == 0 ? status_ok : status_output;
}

struct Decoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = ff->av_packet_alloc();
  AVFrame* frame = ff->av_frame_alloc();
  SwrContext* swr = nullptr;
  ~Decoder() {
    ff->swr_free(&swr);
    ff->av_frame_free(&frame);
    ff->av_packet_free(&packet);
    ff->avcodec_free_context(&ctx);
  }
};

// Frames to mono floats at their own rate, through one resampler per rate: a stream
// whose rate changes (concatenated MP3s) starts a new one instead of being played
// at the wrong speed.
class Pipeline {
 public:
  explicit Pipeline(storage::audio_budget::Deadline deadline) : deadline_(deadline) {}
  ~Pipeline() { release_converter(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  std::optional<Failure> push_frame(const AVFrame* frame) {
    const int rate = frame->sample_rate;
    const int channels = std::max(1, frame->ch_layout.nb_channels);
    if (!resampler_ || rate != rate_) {
      if (auto flushed = flush(); flushed) return flushed;
      if (auto dims = storage::audio_budget::check_stream_dimensions(deadline_, static_cast<std::uint32_t>(rate),
                                                                     static_cast<unsigned>(channels));
          !dims)
        return Failure{dims.error().text()};
      auto made = storage::audio_budget::StreamingResampler::create(
          static_cast<std::uint32_t>(rate), 16'000, deadline_, storage::audio_budget::max_output_samples - out_.size());
      if (!made) return Failure{made.error().text()};
      resampler_.emplace(std::move(*made));
      rate_ = rate;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(frame->nb_samples) * channels);
    if (auto f = to_float(frame, channels, interleaved); f) return f;
    for (int i = 0; i < frame->nb_samples; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(i) * channels + c];
      const float mean = sum / static_cast<float>(channels);
      if (!std::isfinite(mean)) return Failure{"decoded audio contains a non-finite sample"};
      if (auto pushed = resampler_->push(mean); !pushed)
        return Failure{fmt::format("decode exceeded its resource budget: {}", pushed.error().text())};
      pushed_any_ = true;
    }
    return std::nullopt;
  }

  std::optional<Failure> flush() {
    if (!resampler_) return std::nullopt;
    auto done = std::move(*resampler_).finish();
    resampler_.reset();
    if (!done) return Failure{fmt::format("decode exceeded its resource budget: {}", done.error().text())};
    out_.insert(out_.end(), done->begin(), done->end());
    return std::nullopt;
  }

  bool pushed_any() const { return pushed_any_; }
  std::vector<float>& output() { return out_; }

 private:
  // One sample-format converter for as long as the frames keep their format, rate and
  // layout: setting one up for every frame cost more than decoding it.
  std::optional<Failure> to_float(const AVFrame* frame, int channels, std::vector<float>& out) {
    const bool same = swr_ != nullptr && swr_format_ == frame->format && swr_rate_ == frame->sample_rate &&
                      ff->av_channel_layout_compare(&swr_layout_, &frame->ch_layout) == 0;
    int rc = 0;
    if (!same) {
      release_converter();
      AVChannelLayout layout;
      ff->av_channel_layout_default(&layout, channels);
      rc = ff->swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                   const_cast<AVChannelLayout*>(&frame->ch_layout),
                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      ff->av_channel_layout_uninit(&layout);
      if (rc >= 0) rc = ff->swr_init(swr_);
      if (rc >= 0) rc = ff->av_channel_layout_copy(&swr_layout_, &frame->ch_layout);
      if (rc < 0) {
        release_converter();
        return Failure{fmt::format("decoder unavailable: {}", av_text(rc))};
      }
      swr_format_ = frame->format;
      swr_rate_ = frame->sample_rate;
    }
    std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(out.data())};
    rc = ff->swr_convert(swr_, planes, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                         frame->nb_samples);
    if (rc < 0) return Failure{fmt::format("decoder unavailable: {}", av_text(rc))};
    out.resize(static_cast<std::size_t>(rc) * channels);
    return std::nullopt;
  }

  void release_converter() {
    ff->swr_free(&swr_);
    ff->av_channel_layout_uninit(&swr_layout_);
    swr_format_ = -1;
    swr_rate_ = 0;
  }

  storage::audio_budget::Deadline deadline_;
  SwrContext* swr_ = nullptr;
  int swr_format_ = -1;
  int swr_rate_ = 0;
  AVChannelLayout swr_layout_{};
  std::optional<storage::audio_budget::StreamingResampler> resampler_;
  int rate_ = 0;
  bool pushed_any_ = false;
  std::vector<float> out_;
};

std::optional<Failure> decode(Demuxer& d, int track, std::vector<float>& samples) {
  const AVStream* stream = d.format->streams[track];
  const AVCodec* codec = ff->avcodec_find_decoder(stream->codecpar->codec_id);
  Decoder dec;
  dec.ctx = codec ? ff->avcodec_alloc_context3(codec) : nullptr;
  if (!dec.ctx) return Failure{"decoder unavailable: no decoder for this codec"};
  ff->avcodec_parameters_to_context(dec.ctx, stream->codecpar);
  dec.ctx->thread_count = 1;
  if (int rc = ff->avcodec_open2(dec.ctx, codec, nullptr); rc < 0)
    return Failure{fmt::format("decoder unavailable: {}", av_text(rc))};
  const auto deadline = storage::audio_budget::decode_deadline();
  const int rate = stream->codecpar->sample_rate > 0 ? stream->codecpar->sample_rate : default_rate;
  const int channels = std::max(1, stream->codecpar->ch_layout.nb_channels);
  if (auto dims = storage::audio_budget::check_stream_dimensions(deadline, static_cast<std::uint32_t>(rate),
                                                                 static_cast<unsigned>(channels));
      !dims)
    return Failure{dims.error().text()};
  Pipeline pipeline(deadline);
  const unsigned streams = d.format->nb_streams;
  auto drain = [&]() -> std::optional<Failure> {
    for (;;) {
      const int rc = ff->avcodec_receive_frame(dec.ctx, dec.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc == AVERROR_INPUT_CHANGED) return Failure{"decoder reset mid-stream; this container needs ffmpeg"};
      if (rc < 0) return std::nullopt;
      auto pushed = pipeline.push_frame(dec.frame);
      ff->av_frame_unref(dec.frame);
      if (pushed) return pushed;
    }
  };
  for (;;) {
    const int rc = ff->av_read_frame(d.format, dec.packet);
    if (d.input.failed) return Failure{fmt::format("input unavailable: {}", std::strerror(d.input.error))};
    if (rc == AVERROR_INPUT_CHANGED || d.format->nb_streams != streams)
      return Failure{"stream reset mid-file; this container needs ffmpeg"};
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return Failure{fmt::format("input unavailable: {}", av_text(rc))};
    if (auto in_time = storage::audio_budget::check_deadline(deadline); !in_time)
      return Failure{fmt::format("decode exceeded its resource budget: {}", in_time.error().text())};
    if (dec.packet->stream_index == track) {
      const int sent = ff->avcodec_send_packet(dec.ctx, dec.packet);
      if (sent == AVERROR_INPUT_CHANGED) return Failure{"decoder reset mid-stream; this container needs ffmpeg"};
      if (sent >= 0)
        if (auto f = drain(); f) return f;
    }
    ff->av_packet_unref(dec.packet);
  }
  ff->avcodec_send_packet(dec.ctx, nullptr);
  if (auto f = drain(); f) return f;
  if (auto f = pipeline.flush(); f) return f;
  if (!pipeline.pushed_any() || pipeline.output().empty()) return Failure{"no decodable audio was found"};
  samples = std::move(pipeline.output());
  return std::nullopt;
}

int write_pcm(const std::vector<float>& samples) {
  std::vector<unsigned char> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
    bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
  }
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return status_output;
    off += static_cast<std::size_t>(n);
  }
  return status_ok;
}

int fail(const Failure& f, int status = status_input) {
  fmt::print(stderr, "{}\n", f.text);
  return status;
}

}  // namespace

std::optional<int> maybe_run_audio_decode_worker(int argc, const char* const* argv) {
  const std::string name(worker_marker_variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  const bool recognised = std::string_view(value) == "1";
  unsetenv(name.c_str());
  if (!recognised) {
    fmt::print(stderr, "{} was set to an unrecognized value; refusing to run as a decode worker\n", name);
    return status_input;
  }
  // Loaded before the ceiling is measured, so the libraries' own mappings count as the
  // worker's starting size, as they did when they were linked in.
  static const auto loaded = load_ffmpeg();
  if (!loaded) return fail({fmt::format("decoder unavailable: {}", loaded.error())});
  ff = &*loaded;
  if (auto ceiling = install_ceiling()) return fail(*ceiling, status_ceiling);
  // Only arguments before "--" are options: an input named "--probe-duration" is an input.
  bool probe_mode = false;
  std::optional<std::string> input;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      if (i + 1 < argc) input = argv[i + 1];
      break;
    }
    if (std::string_view(argv[i]) == "--probe-duration") probe_mode = true;
    // Started, its decoder loaded and its ceiling in place: the worker can decode here.
    if (std::string_view(argv[i]) == worker_check_argument) return status_ok;
  }
  if (!input) return fail({"compressed audio decode worker requires exactly one input path"});
  ff->av_log_set_level(AV_LOG_QUIET);
  Demuxer demuxer;
  int track = -1;
  if (auto failed = open_input(demuxer, *input, track)) return fail(*failed);
  if (probe_mode) return probe(demuxer, track);
  std::vector<float> samples;
  if (auto failed = decode(demuxer, track, samples)) return fail(*failed);
  return write_pcm(samples);
}

}  // namespace orvane::transcribe::audio_decode_worker

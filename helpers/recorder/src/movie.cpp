#include "movie.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvane::sysrec {
namespace {

constexpr int kIoBuffer = 64 * 1024;
constexpr std::int64_t kGapChunkFrames = 4800;

RecorderError av_error(int code, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return {"FFmpeg", code, what + ": " + text};
}

void quiet_library() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

// libavformat's I/O over a descriptor we opened ourselves: no URL is ever parsed, so no
// protocol or other file can be reached through a name.
int fd_read(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  ssize_t n;
  do n = ::read(fd, buffer, static_cast<std::size_t>(size));
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int fd_write(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buffer + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t fd_seek(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// One descriptor with its AVIO context.
struct FdIo {
  int fd = -1;
  AVIOContext* io = nullptr;
  ~FdIo() {
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
  bool attach(bool writing) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) return false;
    io = avio_alloc_context(buffer, kIoBuffer, writing ? 1 : 0, &fd, writing ? nullptr : fd_read,
                            writing ? fd_write : nullptr, fd_seek);
    if (io == nullptr) av_free(buffer);
    return io != nullptr;
  }
};

std::expected<int, RecorderError> create_exclusive(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(posix_error(errno, "cannot create " + path.string()));
  return fd;
}

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool zero_is_silence(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_S8:
      return true;
    default:
      return false;
  }
}

int frame_bytes(const AVCodecParameters* par) {
  return av_get_bits_per_sample(par->codec_id) / 8 * std::max(1, par->ch_layout.nb_channels);
}

// An opened input movie (or WAV) read through its own descriptor.
struct Input {
  FdIo file;
  AVFormatContext* context = nullptr;
  ~Input() {
    if (context != nullptr) avformat_close_input(&context);
  }
};

std::expected<std::unique_ptr<Input>, RecorderError> open_input(const std::filesystem::path& path) {
  quiet_library();
  auto input = std::make_unique<Input>();
  input->file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (input->file.fd < 0) return std::unexpected(posix_error(errno, "cannot open " + path.string()));
  if (!input->file.attach(false)) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot read " + path.string()));
  input->context = avformat_alloc_context();
  if (input->context == nullptr) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot read " + path.string()));
  input->context->pb = input->file.io;
  input->context->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (const int rc = avformat_open_input(&input->context, nullptr, nullptr, nullptr); rc < 0) {
    input->context = nullptr;  // freed by the failed open
    return std::unexpected(av_error(rc, "cannot read " + path.string()));
  }
  return input;
}

std::vector<int> audio_streams(const AVFormatContext* context) {
  std::vector<int> streams;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) streams.push_back(static_cast<int>(i));
  }
  return streams;
}

}  // namespace

struct MovieWriter::Output {
  FdIo file;
  AVFormatContext* context = nullptr;
  ~Output() {
    if (context != nullptr) avformat_free_context(context);
  }
};

namespace {

// A QuickTime output on a fresh descriptor.
std::expected<void, RecorderError> open_output(MovieWriter* owner, FdIo& file, AVFormatContext*& context,
                                               const std::filesystem::path& path) {
  (void)owner;
  quiet_library();
  if (!file.attach(true)) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot write " + path.string()));
  const int rc = avformat_alloc_output_context2(&context, nullptr, "mov", nullptr);
  if (rc < 0 || context == nullptr) return std::unexpected(av_error(rc, "cannot write " + path.string()));
  context->pb = file.io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  return {};
}

std::expected<void, RecorderError> sync_close(FdIo& file, const std::filesystem::path& path) {
  avio_flush(file.io);
  if (::fsync(file.fd) != 0) return std::unexpected(posix_error(errno, "cannot sync " + path.string()));
  return {};
}

}  // namespace

std::expected<std::unique_ptr<MovieWriter>, RecorderError> MovieWriter::create(const std::filesystem::path& path) {
  auto fd = create_exclusive(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<MovieWriter> writer(new MovieWriter());
  writer->path_ = path;
  writer->out_ = std::make_unique<Output>();
  writer->out_->file.fd = *fd;
  if (auto opened = open_output(writer.get(), writer->out_->file, writer->out_->context, path); !opened) {
    writer->discard();
    return std::unexpected(opened.error());
  }
  return writer;
}

MovieWriter::~MovieWriter() = default;

std::expected<void, RecorderError> MovieWriter::start(const std::vector<int>& track_rates) {
  auto* context = out_->context;
  for (const int rate : track_rates) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (stream == nullptr) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot write " + path_.string()));
    auto* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, 1);
    par->format = AV_SAMPLE_FMT_S16;
    par->bits_per_coded_sample = 16;
    par->block_align = 2;
    stream->time_base = AVRational{1, rate};
  }
  if (const int rc = avformat_write_header(context, nullptr); rc < 0) {
    return std::unexpected(av_error(rc, "cannot write " + path_.string()));
  }
  positions_.assign(track_rates.size(), 0);
  pending_.assign(track_rates.size(), {});
  rates_ = track_rates;
  started_ = true;
  return {};
}

int MovieWriter::track_rate(int track) const {
  return track >= 0 && track < static_cast<int>(rates_.size()) ? rates_[static_cast<std::size_t>(track)] : 0;
}

std::int64_t MovieWriter::frames(int track) const {
  if (track < 0 || track >= static_cast<int>(positions_.size())) return 0;
  const auto at = static_cast<std::size_t>(track);
  return positions_[at] + static_cast<std::int64_t>(pending_[at].size());
}

std::expected<void, RecorderError> MovieWriter::write(int track, std::span<const float> samples) {
  if (!started_ || finished_ || samples.empty() || track < 0 || track >= static_cast<int>(positions_.size())) return {};
  // Whole seconds per packet: the muxer keeps an index entry per packet in memory until
  // the trailer, so 20 ms packets would cost megabytes over a long call.
  auto& pending = pending_[static_cast<std::size_t>(track)];
  pending.insert(pending.end(), samples.begin(), samples.end());
  if (pending.size() < static_cast<std::size_t>(rates_[static_cast<std::size_t>(track)])) return {};
  return flush(track);
}

std::expected<void, RecorderError> MovieWriter::flush(int track) {
  auto& pending = pending_[static_cast<std::size_t>(track)];
  if (pending.empty()) return {};
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, static_cast<int>(pending.size() * 2)) < 0) {
    av_packet_free(&packet);
    return std::unexpected(av_error(AVERROR(ENOMEM), "cannot write " + path_.string()));
  }
  auto* out = reinterpret_cast<std::int16_t*>(packet->data);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const float clamped = std::clamp(pending[i], -1.0f, 1.0f);
    out[i] = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
  }
  const AVStream* stream = out_->context->streams[track];
  const AVRational samples_base{1, stream->codecpar->sample_rate};
  const auto position = positions_[static_cast<std::size_t>(track)];
  packet->stream_index = track;
  packet->pts = packet->dts = av_rescale_q(position, samples_base, stream->time_base);
  packet->duration = av_rescale_q(static_cast<std::int64_t>(pending.size()), samples_base, stream->time_base);
  const int rc = av_write_frame(out_->context, packet);
  av_packet_free(&packet);
  if (rc < 0) return std::unexpected(av_error(rc, "cannot write " + path_.string()));
  positions_[static_cast<std::size_t>(track)] += static_cast<std::int64_t>(pending.size());
  pending.clear();
  return {};
}

std::expected<void, RecorderError> MovieWriter::finish() {
  if (finished_) return {};
  if (!started_) {
    finished_ = true;
    return std::unexpected(sysrec_error(7, "the movie " + path_.string() + " never started"));
  }
  // Every track spans the longest: one its source gave less is silence to its end. A
  // track given nothing at all would be left out of the file, and the join lays a
  // segment's tracks by their order.
  double longest = 0;
  for (int track = 0; track < static_cast<int>(rates_.size()); ++track)
    longest = std::max(longest, static_cast<double>(frames(track)) / rates_[static_cast<std::size_t>(track)]);
  for (int track = 0; track < static_cast<int>(rates_.size()); ++track) {
    const int rate = rates_[static_cast<std::size_t>(track)];
    for (auto due = std::lround(longest * rate) - frames(track); due > 0; due -= rate) {
      if (auto padded = write(track, std::vector<float>(static_cast<std::size_t>(std::min<long>(due, rate)))); !padded) {
        finished_ = true;
        return padded;
      }
    }
  }
  finished_ = true;
  for (int track = 0; track < static_cast<int>(pending_.size()); ++track) {
    if (auto flushed = flush(track); !flushed) return flushed;
  }
  if (const int rc = av_write_trailer(out_->context); rc < 0) {
    return std::unexpected(av_error(rc, "cannot write " + path_.string()));
  }
  auto synced = sync_close(out_->file, path_);
  out_.reset();
  return synced;
}

void MovieWriter::discard() {
  finished_ = true;
  out_.reset();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::string fresh_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

namespace {

// The join's output: tracks made from the first part that has them, their ends in
// samples.
struct Joined {
  FdIo file;
  AVFormatContext* context = nullptr;
  std::vector<std::int64_t> ends;
  ~Joined() {
    if (context != nullptr) avformat_free_context(context);
  }

  double length_seconds() const {
    double length = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      length = std::max(length, static_cast<double>(ends[i]) / context->streams[i]->codecpar->sample_rate);
    }
    return length;
  }
};

std::expected<void, RecorderError> write_packet(Joined& out, int track, AVPacket* packet, std::int64_t frames) {
  AVStream* stream = out.context->streams[track];
  const AVRational samples{1, stream->codecpar->sample_rate};
  packet->stream_index = track;
  packet->pts = packet->dts = av_rescale_q(out.ends[static_cast<std::size_t>(track)], samples, stream->time_base);
  packet->duration = av_rescale_q(frames, samples, stream->time_base);
  packet->pos = -1;
  if (const int rc = av_write_frame(out.context, packet); rc < 0) return std::unexpected(av_error(rc, "cannot write the joined movie"));
  out.ends[static_cast<std::size_t>(track)] += frames;
  return {};
}

std::expected<void, RecorderError> fill_gap(Joined& out, int track, std::int64_t until) {
  const auto* par = out.context->streams[track]->codecpar;
  const int bytes = frame_bytes(par);
  while (out.ends[static_cast<std::size_t>(track)] < until) {
    const std::int64_t frames = std::min(kGapChunkFrames, until - out.ends[static_cast<std::size_t>(track)]);
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || av_new_packet(packet, static_cast<int>(frames * bytes)) < 0) {
      av_packet_free(&packet);
      return std::unexpected(av_error(AVERROR(ENOMEM), "cannot write the joined movie"));
    }
    std::memset(packet->data, 0, static_cast<std::size_t>(packet->size));
    auto written = write_packet(out, track, packet, frames);
    av_packet_free(&packet);
    if (!written) return written;
  }
  return {};
}

std::expected<void, RecorderError> add_track(Joined& out, const AVCodecParameters* from) {
  AVStream* stream = avformat_new_stream(out.context, nullptr);
  if (stream == nullptr) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot add a track to the joined movie"));
  if (const int rc = avcodec_parameters_copy(stream->codecpar, from); rc < 0) {
    return std::unexpected(av_error(rc, "cannot add a track to the joined movie"));
  }
  stream->codecpar->codec_tag = 0;
  stream->time_base = AVRational{1, from->sample_rate};
  out.ends.push_back(0);
  return {};
}

bool same_track(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
         a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

// Lays the tracks of one opened part at `at` seconds.
std::expected<void, RecorderError> lay_part(Joined& out, Input& part, const std::filesystem::path& path, double at,
                                            bool& header_written) {
  const auto streams = audio_streams(part.context);
  if (streams.empty()) return std::unexpected(sysrec_error(8, path.string() + " holds no audio track"));
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto* par = part.context->streams[streams[i]]->codecpar;
    if (!zero_is_silence(par->codec_id) || par->sample_rate <= 0 || frame_bytes(par) <= 0) {
      return std::unexpected(sysrec_error(8, path.string() + " is not PCM audio"));
    }
    if (i == out.ends.size()) {
      if (header_written) return std::unexpected(sysrec_error(8, path.string() + " has more tracks than the first part"));
      if (auto added = add_track(out, par); !added) return added;
    } else if (!same_track(out.context->streams[i]->codecpar, par)) {
      return std::unexpected(sysrec_error(8, path.string() + " has a track of another format"));
    }
  }
  if (!header_written) {
    if (const int rc = avformat_write_header(out.context, nullptr); rc < 0) {
      return std::unexpected(av_error(rc, "cannot write the joined movie"));
    }
    header_written = true;
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const int rate = out.context->streams[i]->codecpar->sample_rate;
    const auto start = static_cast<std::int64_t>(std::llround(at * rate));
    if (auto filled = fill_gap(out, static_cast<int>(i), start); !filled) return filled;
  }
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot read " + path.string()));
  std::expected<void, RecorderError> result;
  while (true) {
    const int rc = av_read_frame(part.context, packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      result = std::unexpected(av_error(rc, "cannot read " + path.string()));
      break;
    }
    const auto found = std::find(streams.begin(), streams.end(), packet->stream_index);
    if (found != streams.end()) {
      const int track = static_cast<int>(found - streams.begin());
      const int bytes = frame_bytes(out.context->streams[track]->codecpar);
      if (packet->size % bytes == 0 && packet->size > 0) {
        result = write_packet(out, track, packet, packet->size / bytes);
        if (!result) break;
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return result;
}

// Writes the parts, in order, into a new file; the caller puts it in place.
std::expected<void, RecorderError> write_join(const std::vector<CaptureMediaPart>& parts, const std::filesystem::path& path,
                                              int fd) {
  Joined out;
  out.file.fd = fd;
  if (!out.file.attach(true)) return std::unexpected(av_error(AVERROR(ENOMEM), "cannot write " + path.string()));
  const int rc = avformat_alloc_output_context2(&out.context, nullptr, "mov", nullptr);
  if (rc < 0 || out.context == nullptr) return std::unexpected(av_error(rc, "cannot write " + path.string()));
  out.context->pb = out.file.io;
  out.context->flags |= AVFMT_FLAG_CUSTOM_IO;
  bool header_written = false;
  for (const auto& part : parts) {
    auto input = open_input(part.url);
    if (!input) return std::unexpected(input.error());
    // A segment that ended before any audio came holds no track: its time is the gap
    // before the next one.
    if (parts.size() > 1 && audio_streams((*input)->context).empty()) continue;
    const double at = std::max(part.offset, out.length_seconds());
    if (auto laid = lay_part(out, **input, part.url, at, header_written); !laid) return laid;
  }
  if (!header_written) return std::unexpected(sysrec_error(8, "no segment of " + path.string() + " holds audio"));
  if (const int written = av_write_trailer(out.context); written < 0) {
    return std::unexpected(av_error(written, "cannot write " + path.string()));
  }
  return sync_close(out.file, path);
}

std::filesystem::path sibling(const std::filesystem::path& path, const std::string& extension) {
  auto stem = path;
  stem.replace_extension();
  return stem.string() + "." + extension;
}

}  // namespace

std::expected<void, RecorderError> joinMediaParts(const std::vector<CaptureMediaPart>& parts,
                                                  const std::filesystem::path& destination) {
  if (parts.size() < 2) return {};
  quiet_library();
  const auto joined = sibling(destination, "joined-" + fresh_uuid() + ".mov");
  auto fd = create_exclusive(joined);
  if (!fd) return std::unexpected(fd.error());
  std::error_code ec;
  if (auto written = write_join(parts, joined, *fd); !written) {
    std::filesystem::remove(joined, ec);
    return written;
  }
  if (::rename(joined.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    std::filesystem::remove(joined, ec);
    return std::unexpected(posix_error(error, "cannot replace " + destination.string()));
  }
  sync_directory(destination.parent_path());
  for (const auto& part : parts) {
    if (part.url != destination) std::filesystem::remove(part.url, ec);
  }
  return {};
}

std::expected<void, RecorderError> exportToMovie(const std::filesystem::path& input, const std::filesystem::path& movie) {
  auto fd = create_exclusive(movie);
  if (!fd) return std::unexpected(fd.error());
  // A one-part join at offset 0 is exactly a copy of the samples.
  if (auto written = write_join({{input, 0.0}}, movie, *fd); !written) {
    std::error_code ec;
    std::filesystem::remove(movie, ec);
    return written;
  }
  return {};
}

std::expected<double, RecorderError> movieDuration(const std::filesystem::path& movie) {
  auto input = open_input(movie);
  if (!input) return std::unexpected(input.error());
  const auto streams = audio_streams((*input)->context);
  std::vector<std::int64_t> frames(streams.size(), 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame((*input)->context, packet) >= 0) {
    const auto found = std::find(streams.begin(), streams.end(), packet->stream_index);
    if (found != streams.end()) {
      const auto* par = (*input)->context->streams[*found]->codecpar;
      if (frame_bytes(par) > 0) frames[static_cast<std::size_t>(found - streams.begin())] += packet->size / frame_bytes(par);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  double length = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    length = std::max(length, static_cast<double>(frames[i]) / (*input)->context->streams[streams[i]]->codecpar->sample_rate);
  }
  return length;
}

}  // namespace orvane::sysrec

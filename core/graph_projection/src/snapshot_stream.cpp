#include "orvane/graph_projection/snapshot_stream.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "orvane/base/text/utf8.hpp"

namespace orvane::graph_projection::graph_worker {

namespace {


void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i, value >>= 8) out += static_cast<char>(value & 0xff);
}

// The twelve header bytes: kind, three zeros, the payload length.
std::string frame_of(FrameKind kind, std::string_view payload) {
  std::string frame;
  frame.reserve(frame_header_bytes + payload.size());
  frame += static_cast<char>(kind);
  frame.append(3, '\0');
  put_le(frame, payload.size(), 8);
  frame += payload;
  return frame;
}

IoError read_error(std::string message) { return IoError(IoErrorKind::Other, std::move(message)); }

}  // namespace

// The running SHA-256 over frames 1 to 3, fed as they are produced.
struct FramedSnapshotReader::DigestState {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;

  void update(std::string_view bytes) { ok = ok && EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1; }
  std::optional<graph::graph_worker::Digest> finish() {
    graph::graph_worker::Digest out{};
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != out.size()) return std::nullopt;
    return out;
  }
};

FramedSnapshotReader::FramedSnapshotReader(std::vector<FramedSource> sources, std::shared_ptr<ManifestReceipt> receipt,
                                           CompleteSource complete)
    : sources_(std::make_move_iterator(sources.begin()), std::make_move_iterator(sources.end())),
      complete_(std::move(complete)),
      receipt_(std::move(receipt)),
      digest_(std::make_unique<DigestState>()) {
  pending_.emplace_back(stream_magic);
}

FramedSnapshotReader::~FramedSnapshotReader() = default;

std::expected<void, GraphError> FramedSnapshotReader::account(FrameKind kind, std::string payload) {
  std::string frame = frame_of(kind, payload);
  payload.clear();
  payload.shrink_to_fit();
  if (byte_total_ > std::numeric_limits<std::uint64_t>::max() - frame.size())
    return worker_error("policy graph input byte count overflowed");
  byte_total_ += frame.size();
  if (byte_total_ > stream_byte_budget) return worker_error("policy graph input exceeded its byte budget");
  digest_->update(frame);
  pending_.push_back(std::move(frame));
  return {};
}

std::expected<void, GraphError> push_frame(FramedSnapshotReader& reader, FrameKind kind, std::string payload) {
  return reader.account(kind, std::move(payload));
}

std::expected<void, GraphError> FramedSnapshotReader::frame_next_source() {
  if (next_source_ == std::numeric_limits<std::uint64_t>::max()) return worker_error("policy graph source count overflowed");
  ++next_source_;
  FramedSource source = std::move(sources_.front());
  sources_.pop_front();
  if (complete_)
    if (auto completed = complete_(source); !completed) return completed;
  if (!base::text::valid_utf8(source.identifier)) return worker_error("policy graph source identifier was not UTF-8");
  if (source.identifier.size() > source_identifier_limit || source.content.size() > source_content_limit ||
      source.speaker_corrections.size() > source_correction_limit)
    return worker_error("policy graph source frame exceeded its resource budget");
  // Every term is bounded above, so the sum cannot overflow 64 bits: 48 + 64 KiB + 16 MiB
  // + 10,000 × (8 + 128 KiB).
  std::uint64_t size = 48 + source.identifier.size() + source.content.size();
  for (const auto& [label, name] : source.speaker_corrections) {
    if (label.size() > correction_field_limit || name.size() > correction_field_limit)
      return worker_error("policy graph correction field exceeded its byte budget");
    size += 8 + label.size() + name.size();
  }
  if (size > source_frame_byte_budget) return worker_error("policy graph source frame exceeded its byte budget");

  std::string payload;
  payload.reserve(size);
  put_le(payload, source.identifier.size(), 4);
  payload += source.identifier;
  payload.append(reinterpret_cast<const char*>(source.content_sha256.data()), source.content_sha256.size());
  put_le(payload, source.content.size(), 8);
  put_le(payload, source.speaker_corrections.size(), 4);
  payload += source.content;
  for (const auto& [label, name] : source.speaker_corrections) {
    put_le(payload, label.size(), 4);
    payload += label;
    put_le(payload, name.size(), 4);
    payload += name;
  }
  source = {};
  return account(FrameKind::Source, std::move(payload));
}

std::expected<void, GraphError> FramedSnapshotReader::produce_trailer() {
  finished_ = true;
  const auto digest = digest_->finish();
  // A digest that could not be computed publishes nothing: the receipt stays incomplete.
  if (!digest) return worker_error("policy graph input stream did not complete");
  {
    std::lock_guard guard(receipt_->lock);
    receipt_->complete = true;
    receipt_->digest = *digest;
  }
  if (next_source_ > std::numeric_limits<std::uint32_t>::max()) return worker_error("policy graph source count overflowed");
  std::string payload;
  put_le(payload, next_source_, 4);
  payload.append(reinterpret_cast<const char*>(digest->data()), digest->size());
  // The trailer is neither hashed nor charged.
  pending_.push_back(frame_of(FrameKind::Trailer, payload));
  return {};
}

std::expected<std::size_t, IoError> FramedSnapshotReader::read(std::span<char> out) {
  if (out.empty()) return 0;
  for (;;) {
    if (position_ < current_.size()) {
      const std::size_t n = std::min(out.size(), current_.size() - position_);
      std::memcpy(out.data(), current_.data() + position_, n);
      position_ += n;
      return n;
    }
    // A handed-out buffer is released before the next is taken: one source frame at a time.
    current_.clear();
    current_.shrink_to_fit();
    position_ = 0;
    if (!pending_.empty()) {
      current_ = std::move(pending_.front());
      pending_.pop_front();
      continue;
    }
    if (!sources_.empty()) {
      if (auto framed = frame_next_source(); !framed) return std::unexpected(read_error(framed.error().text()));
      continue;
    }
    if (!finished_) {
      if (auto trailer = produce_trailer(); !trailer) return std::unexpected(read_error(trailer.error().text()));
      continue;
    }
    return 0;
  }
}

std::expected<graph::graph_worker::Digest, GraphError> read_manifest_receipt(ManifestReceipt& receipt) {
  std::lock_guard guard(receipt.lock);
  if (!receipt.complete) return worker_error("policy graph input stream did not complete");
  return receipt.digest;
}

}  // namespace orvane::graph_projection::graph_worker

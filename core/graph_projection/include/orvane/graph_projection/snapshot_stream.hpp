// The captured inputs of one projection as the byte stream the graph worker reads: a
// magic, typed length-prefixed frames (request, vocabulary, one per source) and a
// trailer with the source count and the SHA-256 of every frame before it. Sources are
// framed one at a time as the reader reaches them, so the stream never exists whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/graph/worker_response.hpp"
#include "orvane/graph_projection/graph_error.hpp"

namespace orvane::graph_projection::graph_worker {

inline constexpr std::string_view stream_magic{"OGRPHV2\0", 8};
inline constexpr std::size_t frame_header_bytes = 12;
inline constexpr std::uint64_t stream_byte_budget = 117'440'512;
inline constexpr std::uint64_t source_frame_byte_budget = 33'554'432;
inline constexpr std::size_t source_identifier_limit = 65'536;
inline constexpr std::size_t source_content_limit = 16'777'216;
inline constexpr std::size_t source_correction_limit = 10'000;
inline constexpr std::size_t correction_field_limit = 65'536;

enum class FrameKind : std::uint8_t { Request = 1, Vocabulary = 2, Source = 3, Trailer = 255 };

// One source as the stream frames it: the worker-visible identifier, the captured
// bytes, their digest and the (speaker label, name) corrections that apply.
struct FramedSource {
  std::string identifier;
  std::string content;
  graph::graph_worker::Digest content_sha256{};
  std::vector<std::pair<std::string, std::string>> speaker_corrections;
};

// The digest the stream published, shared between the reader and its caller; complete
// only once the reader produced the trailer.
struct ManifestReceipt {
  std::mutex lock;
  bool complete = false;
  graph::graph_worker::Digest digest{};
};

// Completes a source just before it is framed (one queued without its bytes reads them
// then, so only one source's text is held at a time); an error ends the stream.
using CompleteSource = std::function<std::expected<void, GraphError>(FramedSource&)>;

class FramedSnapshotReader {
 public:
  // Queues the magic; frames 1 and 2 are pushed with push_frame.
  FramedSnapshotReader(std::vector<FramedSource> sources, std::shared_ptr<ManifestReceipt> receipt,
                       CompleteSource complete = {});
  ~FramedSnapshotReader();
  FramedSnapshotReader(const FramedSnapshotReader&) = delete;
  FramedSnapshotReader& operator=(const FramedSnapshotReader&) = delete;

  // Up to out.size() bytes of the stream; 0 at its end (and again after it).
  std::expected<std::size_t, IoError> read(std::span<char> out);

 private:
  friend std::expected<void, GraphError> push_frame(FramedSnapshotReader&, FrameKind, std::string);
  std::expected<void, GraphError> account(FrameKind kind, std::string payload);
  std::expected<void, GraphError> frame_next_source();
  std::expected<void, GraphError> produce_trailer();

  std::deque<std::string> pending_;
  std::string current_;
  std::size_t position_ = 0;
  std::deque<FramedSource> sources_;
  CompleteSource complete_;
  std::shared_ptr<ManifestReceipt> receipt_;
  struct DigestState;
  std::unique_ptr<DigestState> digest_;
  std::uint64_t next_source_ = 0;
  std::uint64_t byte_total_ = 0;
  bool finished_ = false;
};

// Frames `payload` as `kind`, charges it to the stream's byte budget and digest and
// queues it.
std::expected<void, GraphError> push_frame(FramedSnapshotReader& reader, FrameKind kind, std::string payload);

// The published digest, once the whole stream has been read.
std::expected<graph::graph_worker::Digest, GraphError> read_manifest_receipt(ManifestReceipt& receipt);

}  // namespace orvane::graph_projection::graph_worker

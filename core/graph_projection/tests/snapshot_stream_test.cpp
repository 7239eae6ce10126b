// The framed input stream byte for byte: its layout, read sizes, per-source limits, the
// trailer's digest and the receipt.
#include "orvane/graph_projection/snapshot_stream.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace snapshot_stream_test {

using namespace orvane::graph_projection::graph_worker;
namespace graph = orvane::graph;

std::string le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i, v >>= 8) out += static_cast<char>(v & 0xff);
  return out;
}

std::string frame(std::uint8_t kind, std::string_view payload) {
  return std::string(1, static_cast<char>(kind)) + std::string(3, '\0') + le(payload.size(), 8) + std::string(payload);
}

graph::graph_worker::Digest sha256(std::string_view bytes) {
  graph::graph_worker::Digest out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

std::string bytes_of(const graph::graph_worker::Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

struct Stream {
  std::unique_ptr<FramedSnapshotReader> reader;
  std::shared_ptr<ManifestReceipt> receipt = std::make_shared<ManifestReceipt>();
};

Stream open(std::vector<FramedSource> sources, std::string request = R"({"r":1})",
            std::string vocabulary = R"({"v":2})") {
  Stream s;
  s.reader = std::make_unique<FramedSnapshotReader>(std::move(sources), s.receipt);
  EXPECT_TRUE(push_frame(*s.reader, FrameKind::Request, std::move(request)));
  EXPECT_TRUE(push_frame(*s.reader, FrameKind::Vocabulary, std::move(vocabulary)));
  return s;
}

// Reads to the end in pieces of `piece`, or returns the read error's text.
std::expected<std::string, std::string> drain(FramedSnapshotReader& reader, std::size_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

FramedSource source(std::string id, std::string content,
                    std::vector<std::pair<std::string, std::string>> corrections = {}) {
  FramedSource s{std::move(id), std::move(content), {}, std::move(corrections)};
  s.content_sha256 = sha256(s.content);
  return s;
}

TEST(FramedSnapshotStream, NoSourcesIsMagicTwoFramesAndTrailer) {
  auto s = open({});
  EXPECT_FALSE(read_manifest_receipt(*s.receipt));
  EXPECT_EQ(read_manifest_receipt(*s.receipt).error().text(), "policy graph input stream did not complete");
  auto got = drain(*s.reader, 61'440);
  ASSERT_TRUE(got) << got.error();
  const std::string frames = frame(1, R"({"r":1})") + frame(2, R"({"v":2})");
  const graph::graph_worker::Digest digest = sha256(frames);
  EXPECT_EQ(*got, std::string("OGRPHV2\0", 8) + frames + frame(255, le(0, 4) + bytes_of(digest)));
  auto receipt = read_manifest_receipt(*s.receipt);
  ASSERT_TRUE(receipt) << receipt.error().text();
  EXPECT_EQ(*receipt, digest);
  // After the end: 0 again, and no second trailer.
  std::vector<char> buffer(64);
  EXPECT_EQ(s.reader->read(buffer).value(), 0u);
  EXPECT_EQ(s.reader->read(buffer).value(), 0u);
}

TEST(FramedSnapshotStream, SourceFramesByteForByteAndAtAnyReadSize) {
  const auto sources = [] {
    return std::vector<FramedSource>{source("/__orvane_graph_source/t/00000000.md", "---\ntitle: A\n---\n",
                                            {{"SPEAKER_00", "Ana"}, {"", "Bo"}}),
                                     source("/__orvane_graph_source/t/00000001.md", "")};
  };
  auto large = open(sources());
  auto whole = drain(*large.reader, 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  auto tiny = open(sources());
  auto one_by_one = drain(*tiny.reader, 1);
  ASSERT_TRUE(one_by_one) << one_by_one.error();
  EXPECT_EQ(*one_by_one, *whole);

  const auto expected_source = [](const FramedSource& s) {
    std::string p = le(s.identifier.size(), 4) + s.identifier + bytes_of(s.content_sha256) + le(s.content.size(), 8) +
                    le(s.speaker_corrections.size(), 4) + s.content;
    for (const auto& [label, name] : s.speaker_corrections) p += le(label.size(), 4) + label + le(name.size(), 4) + name;
    return frame(3, p);
  };
  const auto originals = sources();
  const std::string frames = frame(1, R"({"r":1})") + frame(2, R"({"v":2})") + expected_source(originals[0]) +
                             expected_source(originals[1]);
  EXPECT_EQ(*whole, std::string("OGRPHV2\0", 8) + frames + frame(255, le(2, 4) + bytes_of(sha256(frames))));
  // The digest covers offset 8 up to the trailer, which is 48 bytes long.
  ASSERT_GT(whole->size(), 56u);
  EXPECT_EQ(read_manifest_receipt(*large.receipt).value(),
            sha256(std::string_view(*whole).substr(8, whole->size() - 8 - 48)));
}

TEST(FramedSnapshotStream, PerSourceLimitsFailTheWholeStream) {
  struct Case {
    const char* name;
    FramedSource source;
    std::string want;  // empty: framed
  };
  const std::vector<std::pair<std::string, std::string>> many_long(257, {std::string(65'536, 'l'), std::string(65'536, 'n')});
  Case cases[] = {
      {"identifier of 65,536 bytes", source(std::string(65'536, 'i'), "x"), ""},
      {"identifier of 65,537 bytes", source(std::string(65'537, 'i'), "x"),
       "policy graph source frame exceeded its resource budget"},
      {"identifier not UTF-8", source("/__orvane_graph_source/\xff.md", "x"),
       "policy graph source identifier was not UTF-8"},
      {"content of 16 MiB", source("a", std::string(16'777'216, 'c')), ""},
      {"content over 16 MiB", source("a", std::string(16'777'217, 'c')),
       "policy graph source frame exceeded its resource budget"},
      {"10,001 corrections", source("a", "x", std::vector<std::pair<std::string, std::string>>(10'001)),
       "policy graph source frame exceeded its resource budget"},
      {"a label of 65,537 bytes", source("a", "x", {{std::string(65'537, 'l'), "n"}}),
       "policy graph correction field exceeded its byte budget"},
      {"a name of 65,537 bytes", source("a", "x", {{"l", std::string(65'537, 'n')}}),
       "policy graph correction field exceeded its byte budget"},
      {"corrections past 32 MiB", source("a", "x", many_long), "policy graph source frame exceeded its byte budget"},
  };
  for (auto& c : cases) {
    auto s = open({source("first", "kept"), std::move(c.source)});
    auto got = drain(*s.reader, 61'440);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_FALSE(read_manifest_receipt(*s.receipt)) << c.name;
  }
}

TEST(FramedSnapshotStream, ByteBudgetOfAllFrames) {
  // Seven sources of 16 MiB go past 112 MiB on the seventh.
  std::vector<FramedSource> sources;
  for (int i = 0; i < 7; ++i) sources.push_back(source(std::to_string(i), std::string(16'777'216, 'c')));
  auto s = open(std::move(sources));
  auto got = drain(*s.reader, 1 << 20);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "policy graph input exceeded its byte budget");
}

}  // namespace snapshot_stream_test

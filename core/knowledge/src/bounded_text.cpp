#include "orvane/knowledge/bounded_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"

namespace orvane::knowledge {

namespace {

constexpr std::string_view exceeded = "knowledge reconciliation output exceeded its byte bound";
constexpr std::string_view allocation_failed = "bounded text allocation failed";
constexpr std::string_view json_exceeded = "knowledge reconciliation JSON exceeded its byte bound";
constexpr std::size_t json_depth_limit = 128;

bool is_space_at(std::string_view text, std::size_t at, std::size_t& size) {
  const base::text::Scalar scalar = base::text::decode(text, at);
  size = scalar.size;
  return scalar.valid && base::text::is_white_space(scalar.value);
}

// Appends whole pieces within the JSON bound; the sink a digest is serialized into.
class BoundedJsonSink {
 public:
  std::expected<void, KnowledgeError> put(std::string_view piece) {
    if (piece.size() > bounded_json_limit - out_.size()) return knowledge_error(std::string(json_exceeded));
    try {
      out_.append(piece);
    } catch (const std::exception&) {
      return knowledge_error("bounded JSON allocation failed");
    }
    return {};
  }
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

std::expected<void, KnowledgeError> put_string(BoundedJsonSink& sink, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string piece = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': piece += "\\\""; break;
      case '\\': piece += "\\\\"; break;
      case '\b': piece += "\\b"; break;
      case '\f': piece += "\\f"; break;
      case '\n': piece += "\\n"; break;
      case '\r': piece += "\\r"; break;
      case '\t': piece += "\\t"; break;
      default:
        if (byte < 0x20) {
          piece += "\\u00";
          piece += hex[byte >> 4];
          piece += hex[byte & 15];
        } else {
          piece += c;
        }
    }
    // Flush in pieces so a long string is refused before it is copied whole.
    if (piece.size() >= 4096) {
      if (auto r = sink.put(piece); !r) return r;
      piece.clear();
    }
  }
  piece += '"';
  return sink.put(piece);
}

std::expected<void, KnowledgeError> put_value(BoundedJsonSink& sink, const nlohmann::json& value, std::size_t depth) {
  if (depth > json_depth_limit) return knowledge_error("knowledge reconciliation JSON exceeded its depth bound");
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (auto r = sink.put("{"); !r) return r;
      bool first = true;
      // nlohmann::json keeps members in a std::map: byte order of the keys.
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first)
          if (auto r = sink.put(","); !r) return r;
        first = false;
        if (auto r = put_string(sink, member.key()); !r) return r;
        if (auto r = sink.put(":"); !r) return r;
        if (auto r = put_value(sink, member.value(), depth + 1); !r) return r;
      }
      return sink.put("}");
    }
    case nlohmann::json::value_t::array: {
      if (auto r = sink.put("["); !r) return r;
      bool first = true;
      for (const auto& element : value) {
        if (!first)
          if (auto r = sink.put(","); !r) return r;
        first = false;
        if (auto r = put_value(sink, element, depth + 1); !r) return r;
      }
      return sink.put("]");
    }
    case nlohmann::json::value_t::string: return put_string(sink, value.get_ref<const std::string&>());
    default:
      // Numbers (integers in decimal, floats in their shortest round-trip form), booleans, null.
      return sink.put(value.dump());
  }
}

}  // namespace

std::expected<BoundedText, KnowledgeError> bounded_text_with_capacity(std::uint64_t requested) {
  BoundedText text;
  try {
    text.bytes_.reserve(static_cast<std::size_t>(std::min(requested, bounded_text_limit)));
  } catch (const std::exception&) {
    return knowledge_error(std::string(allocation_failed));
  }
  return text;
}

std::expected<void, KnowledgeError> bounded_push_str(BoundedText& text, std::string_view bytes) {
  const std::uint64_t length = text.bytes_.size();
  if (bytes.size() > UINT64_MAX - length) return knowledge_error("bounded text length overflowed");
  const std::uint64_t wanted = length + bytes.size();
  if (wanted > bounded_text_limit) return knowledge_error(std::string(exceeded));
  try {
    if (wanted > text.bytes_.capacity())
      text.bytes_.reserve(static_cast<std::size_t>(std::min(std::max(wanted, 2 * text.bytes_.capacity()), bounded_text_limit)));
    text.bytes_.append(bytes);
  } catch (const std::exception&) {
    return knowledge_error(std::string(allocation_failed));
  }
  return {};
}

std::expected<void, KnowledgeError> bounded_push_newline(BoundedText& text) { return bounded_push_str(text, "\n"); }

std::expected<void, KnowledgeError> bounded_push_collapsed(BoundedText& text, std::string_view words) {
  bool first = true;
  std::size_t at = 0;
  while (at < words.size()) {
    std::size_t size = 0;
    if (is_space_at(words, at, size)) {
      at += size;
      continue;
    }
    const std::size_t start = at;
    while (at < words.size() && !is_space_at(words, at, size)) at += size;
    if (!first)
      if (auto r = bounded_push_str(text, " "); !r) return r;
    first = false;
    if (auto r = bounded_push_str(text, words.substr(start, at - start)); !r) return r;
  }
  return {};
}

std::expected<std::string, KnowledgeError> fact_digest(std::string_view tag, std::string_view bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  const unsigned char zero = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), tag.data(), tag.size()) != 1 || EVP_DigestUpdate(ctx.get(), &zero, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 32)
    return knowledge_error("knowledge digest could not be computed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(tag);
  out += ':';
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::expected<std::string, KnowledgeError> bounded_canonical_json(const nlohmann::json& value) {
  BoundedJsonSink sink;
  if (auto r = put_value(sink, value, 0); !r) return std::unexpected(r.error());
  return std::move(sink).take();
}

std::expected<std::string, KnowledgeError> value_to_bounded_json(std::string_view tag, const nlohmann::json& value) {
  auto json = bounded_canonical_json(value);
  if (!json) return std::unexpected(json.error());
  return fact_digest(tag, *json);
}

}  // namespace orvane::knowledge

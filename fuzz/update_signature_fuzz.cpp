// The update signature's readers over outside bytes: the signature file an update server
// sends with an offer and the public-key file beside it. The input is split at
// "@@NEXT@@\n" into a key file, a signature file and the signed bytes; the whole input is
// also read as either file. Properties: no crash; a failure has a text; a key or a
// signature read re-encodes to the very lines it came from, and written out again reads
// back the same; and a signature that holds for the bytes stops holding when the bytes,
// the trusted comment, either signature, the key, its id or the hashing mode change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "minisign.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/lines.hpp"

namespace {

namespace ms = orvane::desktop_updates::minisign;
namespace text = orvane::base::text;

constexpr std::string_view next_mark = "@@NEXT@@\n";

void check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string_view> pieces_of(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto mark = pieces.size() < 2 ? input.find(next_mark) : std::string_view::npos;
    pieces.push_back(input.substr(0, mark));
    if (mark == std::string_view::npos) return pieces;
    input.remove_prefix(mark + next_mark.size());
  }
}

// The file's lines up to its last one that is not blank.
std::vector<std::string_view> file_lines(std::string_view file) {
  auto lines = text::split_lines(file);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
std::string bytes_of(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

std::string key_line(const ms::PublicKey& key) { return text::base64("Ed" + bytes_of(key.key_id) + bytes_of(key.key)); }

std::string signature_line(const ms::Signature& signature) {
  return text::base64((signature.prehashed ? "ED" : "Ed") + bytes_of(signature.key_id) + bytes_of(signature.signature));
}

bool same(const ms::PublicKey& a, const ms::PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same(const ms::Signature& a, const ms::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_key(std::string_view file) {
  const auto key = ms::parse_public_key(file);
  if (!key) {
    check(!key.error().empty());
    return;
  }
  const auto lines = file_lines(file);
  check(lines.size() == 1 || lines.size() == 2);
  check(lines.back() == key_line(*key));
  for (const std::string& again : {key_line(*key), "untrusted comment: a key\r\n" + key_line(*key) + "\n\n"}) {
    const auto read = ms::parse_public_key(again);
    check(read && same(*read, *key));
  }
}

void check_signature(std::string_view file) {
  const auto signature = ms::parse_signature(file);
  if (!signature) {
    check(!signature.error().empty());
    return;
  }
  const auto lines = file_lines(file);
  check(lines.size() == 4);
  check(lines[1] == signature_line(*signature));
  check(lines[2] == "trusted comment: " + signature->trusted_comment);
  check(lines[3] == text::base64(bytes_of(signature->global_signature)));
  const std::string again = "untrusted comment: a signature\n" + signature_line(*signature) +
                            "\ntrusted comment: " + signature->trusted_comment + "\n" +
                            text::base64(bytes_of(signature->global_signature)) + "\n";
  const auto read = ms::parse_signature(again);
  check(read && same(*read, *signature));
}

template <std::size_t N>
void flip(std::array<std::uint8_t, N>& bytes) {
  bytes[N / 2] ^= 0x01;
}

void check_verify(const ms::PublicKey& key, const ms::Signature& signature, std::string_view bytes) {
  const auto verified = ms::verify(key, signature, bytes);
  if (!verified) check(!verified.error().empty());
  if (key.key_id != signature.key_id) check(!verified);
  if (!verified) return;
  const auto fails = [&](const ms::PublicKey& k, const ms::Signature& s, std::string_view b) {
    check(!ms::verify(k, s, b).has_value());
  };
  fails(key, signature, std::string(bytes) + "\n");
  if (!bytes.empty()) fails(key, signature, bytes.substr(1));
  ms::Signature changed = signature;
  changed.trusted_comment += "x";
  fails(key, changed, bytes);
  changed = signature;
  changed.prehashed = !changed.prehashed;
  fails(key, changed, bytes);
  changed = signature;
  flip(changed.signature);
  fails(key, changed, bytes);
  changed = signature;
  flip(changed.global_signature);
  fails(key, changed, bytes);
  changed = signature;
  flip(changed.key_id);
  fails(key, changed, bytes);
  ms::PublicKey other = key;
  flip(other.key);
  fails(other, signature, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_key(input);
  check_signature(input);
  const auto pieces = pieces_of(input);
  if (pieces.size() < 2) return 0;
  check_key(pieces[0]);
  check_signature(pieces[1]);
  const auto key = ms::parse_public_key(pieces[0]);
  const auto signature = ms::parse_signature(pieces[1]);
  if (key && signature) check_verify(*key, *signature, pieces.size() > 2 ? pieces[2] : std::string_view());
  return 0;
}

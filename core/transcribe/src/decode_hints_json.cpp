// Reading and writing decode-hint candidates and origins as JSON.
#include "orvane/transcribe/decode_hints_json.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/records/tagged.hpp"

namespace orvane::json {

using transcribe::DecodeHintOrigin;
using transcribe::vocabulary::VocabularySource;

Read<DecodeHintOrigin> Codec<DecodeHintOrigin>::read(Reader& r) {
  auto value = read_any(r);
  if (!value) return std::unexpected(std::move(value.error()));
  auto tagged = base::records::split_tagged(*value, "kind", "DecodeHintOrigin", kinds);
  if (!tagged) return std::unexpected(r.place(std::move(tagged.error())));
  DecodeHintOrigin out{static_cast<DecodeHintOrigin::Kind>(tagged->index)};
  if (out.kind != DecodeHintOrigin::Kind::Vocabulary) return out;
  const Json& rest = tagged->rest;
  const Json* source = nullptr;
  if (rest.is_object()) {
    if (const auto it = rest.find("source"); it != rest.end()) source = &*it;
  } else if (rest.is_array() && !rest.empty()) {
    source = &rest.front();
  }
  if (!source) return std::unexpected(r.place(missing_field("source")));
  auto spelled = read_parsed<VocabularySource>(*source);
  if (!spelled) return std::unexpected(r.place(std::move(spelled.error())));
  out.source = *spelled;
  return out;
}

void Codec<DecodeHintOrigin>::write_into(const DecodeHintOrigin& v, Json& out) {
  out = Json::object();
  out["kind"] = std::string(kinds[static_cast<std::size_t>(v.kind)]);
  if (v.kind == DecodeHintOrigin::Kind::Vocabulary) out["source"] = std::string(enum_form(v.source));
}

Json Codec<DecodeHintOrigin>::write(const DecodeHintOrigin& v) {
  Json out;
  write_into(v, out);
  return out;
}

const Record<transcribe::DecodeHintCandidate>& RecordOf<transcribe::DecodeHintCandidate>::get() {
  static const Record<transcribe::DecodeHintCandidate> r{
      "DecodeHintCandidate",
      {required("phrase", &transcribe::DecodeHintCandidate::phrase),
       required("origin", &transcribe::DecodeHintCandidate::origin)}};
  return r;
}

const Record<transcribe::AdmittedDecodeHint>& RecordOf<transcribe::AdmittedDecodeHint>::get() {
  static const Record<transcribe::AdmittedDecodeHint> r{
      "AdmittedDecodeHint",
      {required("phrase", &transcribe::AdmittedDecodeHint::phrase),
       required("origins", &transcribe::AdmittedDecodeHint::origins)}};
  return r;
}

}  // namespace orvane::json

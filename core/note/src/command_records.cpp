#include "orvane/note/command_records.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::markdown {

nlohmann::ordered_json to_json(const CleanupReport& report) {
  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  for (const auto& path : report.removed) removed.push_back(base::text::to_valid_utf8(path.native()));
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& error : report.errors) errors.push_back(note::retention::to_json(error));
  return nlohmann::ordered_json{{"plan", note::retention::to_json(report.plan)},
                                {"applied", report.applied},
                                {"removed", std::move(removed)},
                                {"errors", std::move(errors)}};
}

const json::Record<TimeWindow>& TimeWindow::json_record() {
  static const json::Record<TimeWindow> r{
      "TimeWindow", {json::required("start", &TimeWindow::start), json::required("end", &TimeWindow::end)}};
  return r;
}

const json::Record<NamedPath>& NamedPath::json_record() {
  static const json::Record<NamedPath> r{
      "NamedPath", {json::required("name", &NamedPath::name), json::optional("path", &NamedPath::path)}};
  return r;
}

const json::Record<Ratio>& Ratio::json_record() {
  static const json::Record<Ratio> r{"Ratio",
                                     {json::required("numerator", &Ratio::numerator),
                                      json::required("denominator", &Ratio::denominator),
                                      json::required("rate", &Ratio::rate)}};
  return r;
}

}  // namespace orvane::note::markdown

namespace orvane::json {

Read<std::string> AttributionSourceCodec::read(Reader& r) {
  if (r.peek() == '"') return read_string(r);
  if (auto skipped = r.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
  return std::unexpected(custom("data did not match any variant of untagged enum AttributionSource"));
}

const Record<note::markdown::SpeakerAttribution>& RecordOf<note::markdown::SpeakerAttribution>::get() {
  using R = note::markdown::SpeakerAttribution;
  static const Record<R> r{"SpeakerAttribution",
                           {required("speaker_label", &R::speaker_label), required("name", &R::name),
                            required("confidence", &R::confidence),
                            required<AttributionSourceCodec>("source", &R::source)}};
  return r;
}

}  // namespace orvane::json

// The key tables of the small answer records.
#include "orvane/desktop_state/response_records.hpp"

namespace orvane::desktop_state::commands {

const json::Record<DocumentEntry>& DocumentEntry::json_record() {
  using D = DocumentEntry;
  static const json::Record<D> r{"DocumentEntry",
                                 {json::required("path", &D::path), json::required("filename", &D::filename),
                                  json::required("kind", &D::kind), json::required("mtime", &D::mtime),
                                  json::required("source", &D::source), json::optional("meetingSlug", &D::meeting_slug)}};
  return r;
}

const json::Record<UpdateNotice>& UpdateNotice::json_record() {
  using U = UpdateNotice;
  static const json::Record<U> r{"UpdateNotice", {json::required("title", &U::title), json::required("detail", &U::detail)}};
  return r;
}

const json::Record<LiveTranscriptLine>& LiveTranscriptLine::json_record() {
  using L = LiveTranscriptLine;
  static const json::Record<L> r{"LiveTranscriptLine",
                                 {json::required("line", &L::line), json::required("offset_ms", &L::offset_ms),
                                  json::optional("speaker", &L::speaker), json::required("text", &L::text)}};
  return r;
}

const json::Record<LiveCapturePlan>& LiveCapturePlan::json_record() {
  using P = LiveCapturePlan;
  static const json::Record<P> r{"LiveCapturePlan",
                                 {json::required("bothSides", &P::both_sides), json::optional("reason", &P::reason)}};
  return r;
}

}  // namespace orvane::desktop_state::commands

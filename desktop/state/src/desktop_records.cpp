// The desktop's small page records on the record kit.
#include "orvane/desktop_state/desktop_records.hpp"

namespace orvane::desktop_state {

const json::Record<LiveTranscriptSince>& LiveTranscriptSince::json_record() {
  using L = LiveTranscriptSince;
  static const json::Record<L> r{"LiveTranscriptSince",
                                 {json::required("state", &L::state), json::required("lines", &L::lines),
                                  json::required("next_line", &L::next_line), json::required("detail", &L::detail)}};
  return r;
}

const json::Record<PillOrientation>& PillOrientation::json_record() {
  using P = PillOrientation;
  static const json::Record<P> r{
      "PillOrientation", {json::required("horizontal", &P::horizontal), json::required("vertical", &P::vertical)}};
  return r;
}

const json::Record<CoachModelChoice>& CoachModelChoice::json_record() {
  using C = CoachModelChoice;
  static const json::Record<C> r{"CoachModelChoice",
                                 {json::required("name", &C::name), json::required("model", &C::model)}};
  return r;
}

const json::Record<PersonRecord>& PersonRecord::json_record() {
  using P = PersonRecord;
  static const json::Record<P> r{"Person", {json::required("name", &P::name), json::required("email", &P::email)}};
  return r;
}

const json::Record<TopicNote>& TopicNote::json_record() {
  using T = TopicNote;
  static const json::Record<T> r{"TopicNote", {json::required("text", &T::text), json::required("topic", &T::topic)}};
  return r;
}

const json::Record<FramePosition>& FramePosition::json_record() {
  using P = FramePosition;
  static const json::Record<P> r{"FramePosition", {json::required("x", &P::x), json::required("y", &P::y)}};
  return r;
}

const json::Record<FrameSize>& FrameSize::json_record() {
  using S = FrameSize;
  static const json::Record<S> r{"FrameSize",
                                 {json::required("width", &S::width), json::required("height", &S::height)}};
  return r;
}

const json::Record<WindowFrameRecord>& WindowFrameRecord::json_record() {
  using W = WindowFrameRecord;
  static const json::Record<W> r{"WindowFrame",
                                 {json::required("position", &W::position), json::required("size", &W::size)}};
  return r;
}

}  // namespace orvane::desktop_state

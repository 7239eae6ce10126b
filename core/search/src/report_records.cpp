// JSON tables of the report records: members in declaration order; who, by_date and
// due written as null when absent, the label a name replaced and its provenance left out.
#include "orvane/search/report_records.hpp"

namespace orvane::search {

using json::Write;

const json::Record<MeetingReference>& MeetingReference::json_record() {
  using R = MeetingReference;
  static const json::Record<R> r{"MeetingReference",
                                 {json::required("path", &R::path), json::required("title", &R::title),
                                  json::required("date", &R::date), json::required("content_type", &R::content_type)}};
  return r;
}

const json::Record<IntentReference>& IntentReference::json_record() {
  using R = IntentReference;
  static const json::Record<R> r{
      "IntentReference",
      {json::required("path", &R::path), json::required("title", &R::title), json::required("date", &R::date),
       json::required("content_type", &R::content_type), json::required("kind", &R::kind),
       json::required("what", &R::what), json::optional("who", &R::who),
       json::optional_defaulted("who_original", &R::who_original, Write::unless_empty),
       json::optional_defaulted("who_provenance", &R::who_provenance, Write::unless_empty),
       json::required("status", &R::status), json::optional("by_date", &R::by_date)}};
  return r;
}

const json::Record<DecisionReference>& DecisionReference::json_record() {
  using R = DecisionReference;
  static const json::Record<R> r{
      "DecisionReference",
      {json::required("path", &R::path), json::required("title", &R::title), json::required("date", &R::date),
       json::required("what", &R::what), json::optional("who", &R::who),
       json::optional_defaulted("who_original", &R::who_original, Write::unless_empty),
       json::optional_defaulted("who_provenance", &R::who_provenance, Write::unless_empty),
       json::optional("by_date", &R::by_date),
       json::optional_defaulted("authority", &R::authority, Write::unless_empty)}};
  return r;
}

const json::Record<TopicSummary>& TopicSummary::json_record() {
  using R = TopicSummary;
  static const json::Record<R> r{"TopicSummary", {json::required("topic", &R::topic), json::required("count", &R::count)}};
  return r;
}

const json::Record<OpenActionItem>& OpenActionItem::json_record() {
  using R = OpenActionItem;
  static const json::Record<R> r{
      "OpenActionItem",
      {json::required("meeting_path", &R::meeting_path), json::required("meeting_title", &R::meeting_title),
       json::required("meeting_date", &R::meeting_date), json::required("assignee", &R::assignee),
       json::required("task", &R::task), json::optional("due", &R::due)}};
  return r;
}

const json::Record<PersonProfile>& PersonProfile::json_record() {
  using R = PersonProfile;
  static const json::Record<R> r{
      "PersonProfile",
      {json::required("name", &R::name), json::required("recent_meetings", &R::recent_meetings),
       json::required("open_intents", &R::open_intents), json::required("recent_decisions", &R::recent_decisions),
       json::required("top_topics", &R::top_topics)}};
  return r;
}

const json::Record<DecisionConflict>& DecisionConflict::json_record() {
  using R = DecisionConflict;
  static const json::Record<R> r{"DecisionConflict",
                                 {json::required("topic", &R::topic), json::required("latest", &R::latest),
                                  json::required("previous", &R::previous),
                                  json::optional_defaulted("resolution", &R::resolution, Write::unless_empty)}};
  return r;
}

const json::Record<StaleCommitment>& StaleCommitment::json_record() {
  using R = StaleCommitment;
  static const json::Record<R> r{
      "StaleCommitment",
      {json::required("kind", &R::kind), json::required("entry", &R::entry),
       json::required("meetings_since", &R::meetings_since), json::required("age_days", &R::age_days),
       json::required("reasons", &R::reasons), json::optional("latest_follow_up", &R::latest_follow_up)}};
  return r;
}

const json::Record<ConsistencyReport>& ConsistencyReport::json_record() {
  using R = ConsistencyReport;
  static const json::Record<R> r{"ConsistencyReport",
                                 {json::required("decision_conflicts", &R::decision_conflicts),
                                  json::required("stale_commitments", &R::stale_commitments)}};
  return r;
}

const json::Record<ResearchContext>& ResearchContext::json_record() {
  using R = ResearchContext;
  static const json::Record<R> r{
      "ResearchContext",
      {json::required("query", &R::query), json::required("related_decisions", &R::related_decisions),
       json::required("related_open_intents", &R::related_open_intents),
       json::required("recent_meetings", &R::recent_meetings), json::required("related_topics", &R::related_topics)}};
  return r;
}

}  // namespace orvane::search

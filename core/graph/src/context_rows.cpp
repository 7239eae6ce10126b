#include "context_rows.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::graph::context_store::detail {

namespace {

using storage::sqlite::Statement;

template <json::Enumerated E>
std::optional<E> exactly(const std::string& stored) {
  const auto& forms = json::EnumForms<E>::forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == stored) return static_cast<E>(i);
  return std::nullopt;
}

std::optional<ContentType> content_type_of(const std::string& stored) {
  const auto& forms = note::markdown::content_type_forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == stored) return static_cast<ContentType>(i);
  return std::nullopt;
}

template <json::Enumerated E>
E or_first(const std::string& stored) {
  return exactly<E>(stored).value_or(E{});
}

std::optional<std::string> optional_text(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.column_text(column);
}

}  // namespace

ContextResult<DateTime> read_timestamp(const std::string& stored) {
  auto parsed = base::timefmt::parse_rfc3339(stored);
  if (!parsed) return std::unexpected(ContextStoreError::InvalidTimestamp{stored, parsed.error().text()});
  return base::timefmt::to_local(*parsed);
}

json::Json read_metadata(const std::string& stored) {
  // What nearly every row holds; no parser needed for it.
  if (stored == "{}") return json::Json::object();
  auto parsed = json::read<json::Json>(stored);
  return parsed ? std::move(*parsed) : json::Json::object();
}

ContextResult<ContextSession> read_session(const Statement& row) {
  ContextSession session;
  session.id = row.column_text(0);
  session.session_type = or_first<ContextSessionType>(row.column_text(1));
  session.state = or_first<ContextSessionState>(row.column_text(2));
  if (!row.is_null(3)) session.capture_mode = exactly<CaptureMode>(row.column_text(3));
  if (!row.is_null(4)) session.content_type = content_type_of(row.column_text(4));
  session.title = optional_text(row, 5);
  auto started = read_timestamp(row.column_text(6));
  if (!started) return std::unexpected(std::move(started.error()));
  session.started_at = *started;
  if (!row.is_null(7)) {
    auto ended = read_timestamp(row.column_text(7));
    if (!ended) return std::unexpected(std::move(ended.error()));
    session.ended_at = *ended;
  }
  session.metadata = read_metadata(row.column_text(8));
  return session;
}

ContextResult<ContextLink> read_link(const Statement& row) {
  ContextLink link;
  link.session_id = row.column_text(0);
  link.kind = or_first<ContextLinkKind>(row.column_text(1));
  link.target = row.column_text(2);
  auto linked = read_timestamp(row.column_text(3));
  if (!linked) return std::unexpected(std::move(linked.error()));
  link.linked_at = *linked;
  link.metadata = read_metadata(row.column_text(4));
  return link;
}

ContextResult<ContextEvent> read_event(const Statement& row) {
  ContextEvent event;
  event.id = row.column_int64(0);
  event.session_id = row.column_text(1);
  auto observed = read_timestamp(row.column_text(2));
  if (!observed) return std::unexpected(std::move(observed.error()));
  event.observed_at = *observed;
  event.source = or_first<ContextEventSource>(row.column_text(3));
  event.app_name = optional_text(row, 4);
  event.bundle_id = optional_text(row, 5);
  event.window_title = optional_text(row, 6);
  event.url = optional_text(row, 7);
  event.domain = optional_text(row, 8);
  event.artifact_path = optional_text(row, 9);
  event.privacy_scope = or_first<ContextPrivacyScope>(row.column_text(10));
  event.metadata = read_metadata(row.column_text(11));
  return event;
}

ContextResult<ContextEvent> insert_event(Connection& db, std::string_view session_id, const NewContextEvent& event) {
  auto metadata = metadata_text(event.metadata);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto insert = db.prepare(
      "INSERT INTO context_events(session_id, observed_at, source, app_name, bundle_id, window_title, url, domain, "
      "artifact_path, privacy_scope, metadata_json) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return std::unexpected(ContextStoreError(insert.error()));
  const std::string observed = store_timestamp(event.observed_at);
  for (auto bound : {insert->bind(1, session_id), insert->bind(2, std::string_view(observed)),
                     insert->bind(3, text(event.source)), insert->bind(4, event.app_name),
                     insert->bind(5, event.bundle_id), insert->bind(6, event.window_title), insert->bind(7, event.url),
                     insert->bind(8, event.domain), insert->bind(9, event.artifact_path),
                     insert->bind(10, text(event.privacy_scope)), insert->bind(11, std::string_view(*metadata))})
    if (!bound) return std::unexpected(ContextStoreError(bound.error()));
  if (auto done = insert->run(); !done) return std::unexpected(ContextStoreError(done.error()));
  const std::int64_t id = db.last_insert_rowid();
  auto select = db.prepare(fmt::format("SELECT {} FROM context_events WHERE id = ?1", event_select_columns()));
  if (!select) return std::unexpected(ContextStoreError(select.error()));
  if (auto bound = select->bind(1, id); !bound) return std::unexpected(ContextStoreError(bound.error()));
  auto row = select->step();
  if (!row) return std::unexpected(ContextStoreError(row.error()));
  if (!*row) return std::unexpected(ContextStoreError(IoError(IoErrorKind::Other, "failed to read inserted context event")));
  return read_event(*select);
}

}  // namespace orvane::graph::context_store::detail

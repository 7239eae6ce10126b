#include "orvane/graph/context_marks.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/graph/screen_context_cleanup.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph::context_store {

namespace {

using storage::sqlite::ImmediateTransaction;

const json::Json no_metadata = json::Json::object();

json::Json patch_of(std::initializer_list<std::pair<const char*, json::Json>> members) {
  json::Json patch = json::Json::object();
  for (const auto& [key, value] : members) patch[key] = value;
  return patch;
}

// The store's write lock is taken as the transaction begins: a read first in a
// deferred one would fail at once, not wait, when another process wrote meanwhile.
ContextResult<ImmediateTransaction> begin(Connection& db) {
  auto tx = ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(ContextStoreError(tx.error()));
  return std::move(*tx);
}

ContextResult<void> commit(ImmediateTransaction& tx) {
  if (auto done = tx.commit(); !done) return std::unexpected(ContextStoreError(done.error()));
  return {};
}

ContextResult<void> drop_capture_links(Connection& db, std::string_view session_id) {
  auto remove = db.prepare("DELETE FROM context_links WHERE session_id = ?1 AND kind IN (?2, ?3)");
  if (!remove) return std::unexpected(ContextStoreError(remove.error()));
  for (auto bound : {remove->bind(1, session_id), remove->bind(2, text(ContextLinkKind::AudioCapture)),
                     remove->bind(3, text(ContextLinkKind::PreservedCapture))})
    if (!bound) return std::unexpected(ContextStoreError(bound.error()));
  if (auto done = remove->run(); !done) return std::unexpected(ContextStoreError(done.error()));
  return {};
}

ContextResult<void> link_path(Connection& db, std::string_view session_id, ContextLinkKind kind, const Path& path,
                              const json::Json& metadata = no_metadata) {
  return insert_link(db, session_id, kind, path_text(path), metadata);
}

// The note's proof, read before the store is opened: a refused read changes nothing.
ContextResult<json::Json> note_proof(const Path& note, ContentType note_type) {
  const Path parent = note.parent_path();
  if (note.empty() || !note.has_relative_path())
    return std::unexpected(
        ContextStoreError::InvalidRequest{"completed capture artifact must have a parent directory"});
  auto read = storage::policy_fs::read_bound_utf8_file(parent, note);
  if (!read) return std::unexpected(ContextStoreError(read.error()));
  auto digest = storage::policy_fs::sha256_of(read->text);
  if (!digest) return std::unexpected(ContextStoreError(digest.error()));
  std::string hex;
  for (const std::uint8_t byte : *digest) hex += fmt::format("{:02x}", byte);
  json::Json proof = json::Json::object();
  proof["content_type"] = std::string(note::markdown::written_form(note_type));
  proof["source_path"] = path_text(read->path);
  proof["source_sha256"] = hex;
  return proof;
}

}  // namespace

ContextResult<void> mark_capture_session_processing(std::string_view session_id, std::string_view job_id,
                                                    const Path& audio, const EndTime& ended_at) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto done = apply_session_state(*db, session_id, ContextSessionState::Processing, ended_at, std::nullopt,
                                      std::nullopt, patch_of({{"job_id", std::string(job_id)}}));
      !done)
    return done;
  if (auto done = insert_link(*db, session_id, ContextLinkKind::Job, job_id, no_metadata); !done) return done;
  return link_path(*db, session_id, ContextLinkKind::AudioCapture, audio);
}

ContextResult<void> mark_capture_session_complete(std::string_view session_id, const Path& note,
                                                  const std::optional<Path>& audio, ContentType note_type,
                                                  const EndTime& ended_at, const json::Json& patch) {
  auto proof = note_proof(note, note_type);
  if (!proof) return std::unexpected(std::move(proof.error()));
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto tx = begin(*db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto done = apply_session_state(*db, session_id, ContextSessionState::Complete, ended_at, std::nullopt,
                                      note_type, patch);
      !done)
    return done;
  if (auto done = link_path(*db, session_id, ContextLinkKind::MarkdownArtifact, note, *proof); !done) return done;
  if (auto done = drop_capture_links(*db, session_id); !done) return done;
  if (audio)
    if (auto done = link_path(*db, session_id, ContextLinkKind::AudioCapture, *audio); !done) return done;
  return commit(*tx);
}

ContextResult<void> mark_capture_session_failed(std::string_view session_id, const EndTime& ended_at,
                                                std::string_view diagnostic, const std::optional<Path>& preserved) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto tx = begin(*db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto done = apply_session_state(*db, session_id, ContextSessionState::Failed, ended_at, std::nullopt,
                                      std::nullopt, patch_of({{"diagnostic", std::string(diagnostic)}}));
      !done)
    return done;
  if (auto done = drop_capture_links(*db, session_id); !done) return done;
  if (preserved)
    if (auto done = link_path(*db, session_id, ContextLinkKind::PreservedCapture, *preserved); !done) return done;
  return commit(*tx);
}

ContextResult<void> mark_capture_session_discarded(std::string_view session_id, const EndTime& ended_at,
                                                   const CleanedStatusWriter& write_status) {
  if (auto cleaned = cleanup_screen_context(session_id); cleaned && write_status) write_status(*cleaned);
  return update_session_state(session_id, ContextSessionState::Discarded, ended_at, std::nullopt, std::nullopt,
                              patch_of({{"discarded", true}}));
}

ContextResult<void> mark_live_transcript_processing(std::string_view session_id, std::string_view job_id,
                                                    const Path& audio, const Path& jsonl, const Path& wav,
                                                    const EndTime& ended_at) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto tx = begin(*db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto done = apply_session_state(*db, session_id, ContextSessionState::Processing, ended_at, std::nullopt,
                                      ContentType::Meeting,
                                      patch_of({{"job_id", std::string(job_id)}, {"background_processing", true}}));
      !done)
    return done;
  if (auto done = insert_link(*db, session_id, ContextLinkKind::Job, job_id, no_metadata); !done) return done;
  if (auto done = link_path(*db, session_id, ContextLinkKind::AudioCapture, audio); !done) return done;
  if (auto done = link_path(*db, session_id, ContextLinkKind::LiveTranscriptJsonl, jsonl); !done) return done;
  if (auto done = link_path(*db, session_id, ContextLinkKind::LiveTranscriptWav, wav); !done) return done;
  return commit(*tx);
}

ContextResult<void> mark_live_transcript_complete(std::string_view session_id, const Path& jsonl,
                                                  const std::optional<Path>& wav, const EndTime& ended_at,
                                                  const json::Json& patch) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto done = apply_session_state(*db, session_id, ContextSessionState::Complete, ended_at, std::nullopt,
                                      std::nullopt, patch);
      !done)
    return done;
  if (auto done = link_path(*db, session_id, ContextLinkKind::LiveTranscriptJsonl, jsonl); !done) return done;
  if (wav) return link_path(*db, session_id, ContextLinkKind::LiveTranscriptWav, *wav);
  return {};
}

ContextResult<void> mark_live_transcript_failed(std::string_view session_id, const EndTime& ended_at,
                                                std::string_view diagnostic) {
  return update_session_state(session_id, ContextSessionState::Failed, ended_at, std::nullopt, std::nullopt,
                              patch_of({{"diagnostic", std::string(diagnostic)}}));
}

}  // namespace orvane::graph::context_store

// What happened to a context session after its capture: handed to processing, finished
// with a note, failed or discarded. Each mark sets the session's state and end time,
// merges its metadata patch and adds, refreshes or removes the session's links; the
// marks that replace links do it in one transaction. No mark refuses a transition, and
// one for an unknown session changes no session row.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context.hpp"

namespace orvane::graph::context_store {

using Path = std::filesystem::path;
using EndTime = std::optional<DateTime>;  // none keeps the stored end time

// "processing", `job_id`; links the job, then the audio.
ContextResult<void> mark_capture_session_processing(std::string_view session_id, std::string_view job_id,
                                                    const Path& audio, const EndTime& ended_at);
// "complete" with the note's type; links the note with its proof (type, canonical path,
// SHA-256 of its text, read through the bound reader with its folder as root) and the
// audio in place of any earlier audio or preserved capture.
ContextResult<void> mark_capture_session_complete(std::string_view session_id, const Path& note,
                                                  const std::optional<Path>& audio, ContentType note_type,
                                                  const EndTime& ended_at, const json::Json& patch);
// "failed", `diagnostic`; the audio and preserved-capture links give way to `preserved`.
ContextResult<void> mark_capture_session_failed(std::string_view session_id, const EndTime& ended_at,
                                                std::string_view diagnostic, const std::optional<Path>& preserved);
// What the discard does with the cleaned status: audio capture's status note, which
// lies above this layer.
using CleanedStatusWriter = std::function<void(const ScreenContextStatus&)>;
// Cleans the screenshots first (its failure, and the writer's, are dropped), then
// "discarded" with `discarded` true.
ContextResult<void> mark_capture_session_discarded(std::string_view session_id, const EndTime& ended_at,
                                                   const CleanedStatusWriter& write_status = {});
// "processing", content type "meeting", `job_id` and `background_processing`; links the
// job, audio, JSON-lines and WAV files, all in one transaction.
ContextResult<void> mark_live_transcript_processing(std::string_view session_id, std::string_view job_id,
                                                    const Path& audio, const Path& jsonl, const Path& wav,
                                                    const EndTime& ended_at);
ContextResult<void> mark_live_transcript_complete(std::string_view session_id, const Path& jsonl,
                                                  const std::optional<Path>& wav, const EndTime& ended_at,
                                                  const json::Json& patch);
ContextResult<void> mark_live_transcript_failed(std::string_view session_id, const EndTime& ended_at,
                                                std::string_view diagnostic);

}  // namespace orvane::graph::context_store

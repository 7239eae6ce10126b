// Every name the data directory holds, in one table: the files the processes share
// and the folders beneath it. Stored names never change, so other programs and older
// versions keep finding them.
#pragma once

#include <array>
#include <string_view>

namespace orvane::base::data_files {

// Folders
inline constexpr std::string_view logs = "logs";
inline constexpr std::string_view inbox = "inbox";
inline constexpr std::string_view inbox_processed = "inbox/processed";
inline constexpr std::string_view inbox_failed = "inbox/failed";
inline constexpr std::string_view models = "models";
inline constexpr std::string_view diarization_models = "models/diarization";
inline constexpr std::string_view jobs = "jobs";
inline constexpr std::string_view drafts = "drafts";
inline constexpr std::string_view native_captures = "native-captures";
inline constexpr std::string_view live_sessions = "live-sessions";
inline constexpr std::string_view desktop_control = "desktop-control";
inline constexpr std::string_view org_icons = "org-icons";

// Recording and processing state
inline constexpr std::string_view recording_pid = "recording.pid";
inline constexpr std::string_view recording_stop = "recording.stop";
inline constexpr std::string_view recording_metadata = "recording-meta.json";
inline constexpr std::string_view recording_sources = "recording-sources.json";
inline constexpr std::string_view processing_status = "processing-status.json";
inline constexpr std::string_view current_wav = "current.wav";
inline constexpr std::string_view live_transcript_wav = "live-transcript.wav";
inline constexpr std::string_view live_transcript_jsonl = "live-transcript.jsonl";
inline constexpr std::string_view live_transcript_pid = "live-transcript.pid";
inline constexpr std::string_view live_transcript_status = "live-transcript-status.json";
inline constexpr std::string_view voice_pid = "voice.pid";
inline constexpr std::string_view dictation_pid = "dictation.pid";
inline constexpr std::string_view abandoned_capture = "abandoned-capture";
// The journal of a killed recording's filing under way, and the lock every filing takes.
inline constexpr std::string_view recovery_filing = "recovery-filing.json";
inline constexpr std::string_view recovery_filing_lock = "recovery-filing.lock";
inline constexpr std::string_view current_consent = "current-consent.json";
inline constexpr std::string_view current_notes = "current-notes.md";
inline constexpr std::string_view current_context = "current-context.txt";
inline constexpr std::string_view current_note = "current-note.txt";
inline constexpr std::string_view current_call_app = "current-call-app.txt";
inline constexpr std::string_view recording_start = "recording-start.txt";
inline constexpr std::string_view processing_worker_pid = "processing-worker.pid";
inline constexpr std::string_view copilot_pid = "copilot.pid";
inline constexpr std::string_view dashboard_pid = "dashboard.pid";
// Held by the program that owns a running sensitive meeting, for as long as it runs.
inline constexpr std::string_view sensitive_session_pid = "sensitive-session.pid";
// Every pid file: each names the one process that owns an exclusive activity.
inline constexpr std::array<std::string_view, 8> pid_files = {
    recording_pid,         live_transcript_pid, dictation_pid, voice_pid, processing_worker_pid,
    copilot_pid,           dashboard_pid,       sensitive_session_pid};
inline constexpr std::string_view capture_relay = "capture-relay.json";
inline constexpr std::string_view sensitive_session = "sensitive-session.json";
inline constexpr std::string_view sensitive_session_lock = "sensitive-session.lock";
inline constexpr std::string_view extend_sentinel = "extend.sentinel";
inline constexpr std::string_view mic_mute = "mic_mute";
// The desktop program's heartbeat, in desktop_control.
inline constexpr std::string_view desktop_app_status = "desktop-control/desktop-app.json";
// Every file the processes share by its name, each opened as what stands there
// (util/shared_file.hpp): the pid files, the requests and the marker, the running
// recording's scratch files, the status files and the desktop program's heartbeat.
inline constexpr std::array<std::string_view, 23> shared_files = {
    recording_pid,      live_transcript_pid, dictation_pid,          voice_pid,        processing_worker_pid,
    copilot_pid,        dashboard_pid,       sensitive_session_pid,  recording_stop,   extend_sentinel,
    mic_mute,           current_notes,       current_context,        current_note,     current_call_app,
    recording_start,    current_consent,     recording_metadata,     recording_sources, processing_status,
    live_transcript_status, capture_relay,   desktop_app_status};

// Logs
inline constexpr std::string_view step_log = "orvane.log";  // in logs
inline constexpr std::string_view events_log = "events.jsonl";
inline constexpr std::string_view events_lock = "events.lock";
inline constexpr std::string_view events_sequence = "events.seq";
inline constexpr std::string_view deliveries = "deliveries.jsonl";

// Stores
inline constexpr std::string_view summary_retries = "summary-retries.json";
inline constexpr std::string_view dictation_history = "dictation-history.json";
inline constexpr std::string_view palette = "palette.json";
inline constexpr std::string_view mcp_clients = "mcp-clients.json";
// The desktop program's single-instance lock, held for the program's life.
inline constexpr std::string_view desktop_instance_lock = "pellum-app.lock";

// The desktop program's own state
inline constexpr std::string_view activation_state = "activation-state.json";
inline constexpr std::string_view recall_workspace = "recall-workspace.json";
inline constexpr std::string_view recent_artifacts = "recent-artifacts.json";
inline constexpr std::string_view calendar_cache = "calendar-cache.json";
inline constexpr std::string_view meeting_reminders = "meeting-reminders.json";
inline constexpr std::string_view live_asset_attempts = "live-asset-attempts.json";
inline constexpr std::string_view share_ledger = "cloud/shares.json";

// An empty marker asking desktop indexers to leave the folder out of system search.
inline constexpr std::string_view never_index_marker = ".metadata_never_index";

}  // namespace orvane::base::data_files

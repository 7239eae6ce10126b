// The desktop-context records as the `context` command prints them (the context store
// that fills them is the people-and-context subsystem's), and the run record `automate`
// writes beside its artifact. Writers only: members in the order given, optional ones
// left out when absent, metadata left out when null or an empty object.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::context {

enum class ContextSessionType : std::uint8_t { Recording, LiveTranscript, MemoWindow, FocusSession };
enum class ContextSessionState : std::uint8_t { Active, Processing, Complete, Failed, Discarded };
enum class ScreenContextState : std::uint8_t {
  Off, Configured, PermissionUnavailable, WaitingForFirstCapture, Capturing, CaptureDegraded, Stopped, Cleaned,
};
enum class ContextPrivacyScope : std::uint8_t { Normal, Filtered, Redacted };
enum class ContextLinkKind : std::uint8_t {
  Job, AudioCapture, MarkdownArtifact, LiveTranscriptJsonl, LiveTranscriptWav, ScreenshotDirectory, PreservedCapture,
};
enum class ContextEventSource : std::uint8_t {
  AppFocus, WindowFocus, BrowserPage, Clipboard, ScreenshotRef, Accessibility,
};

// One screenshot of a session's screen context.
struct ScreenContextImage {
  std::string path;
  base::timefmt::DateTime captured_at;
  std::int64_t distance_seconds = 0;
  std::uint64_t byte_size = 0;
  bool exists = false;
};

struct ContextLink {
  std::string session_id;
  ContextLinkKind kind = ContextLinkKind::Job;
  std::string target;
  base::timefmt::DateTime linked_at;
  nlohmann::ordered_json metadata;  // null or an object
};

struct ContextEvent {
  std::int64_t id = 0;
  std::string session_id;
  base::timefmt::DateTime observed_at;
  ContextEventSource source = ContextEventSource::AppFocus;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::optional<std::string> domain;
  std::optional<std::string> artifact_path;
  ContextPrivacyScope privacy_scope = ContextPrivacyScope::Normal;
  nlohmann::ordered_json metadata;  // null or an object
};

// A row of the summary's `top_apps` and `top_windows`.
struct NameCount {
  std::string name;
  std::uint64_t count = 0;
};

nlohmann::ordered_json to_json(const ScreenContextImage& image);
nlohmann::ordered_json to_json(const ContextLink& link);
nlohmann::ordered_json to_json(const ContextEvent& event);
nlohmann::ordered_json to_json(const NameCount& row);

}  // namespace orvane::note::context

namespace orvane::note::automations {

// Written only for a run that produced its artifact, so `status` is always "ok"; the
// two delivery members are always present, null without a delivery target.
struct AutomationRunRecord {
  std::string kind;
  std::string status = "ok";
  std::string output_path;
  std::optional<std::string> delivery_target;
  std::optional<std::string> delivery_payload_path;
  base::timefmt::DateTime generated_at;  // local, with its offset
};

nlohmann::ordered_json to_json(const AutomationRunRecord& record);

}  // namespace orvane::note::automations

namespace orvane::json {

template <>
struct EnumForms<note::context::ContextSessionType> {
  static constexpr std::array<std::string_view, 4> forms = {"recording", "live-transcript", "memo-window",
                                                             "focus-session"};
};
template <>
struct EnumForms<note::context::ContextSessionState> {
  static constexpr std::array<std::string_view, 5> forms = {"active", "processing", "complete", "failed", "discarded"};
};
template <>
struct EnumForms<note::context::ScreenContextState> {
  static constexpr std::array<std::string_view, 8> forms = {
      "off",       "configured",       "permission-unavailable", "waiting-for-first-capture",
      "capturing", "capture-degraded", "stopped",                "cleaned"};
};
template <>
struct EnumForms<note::context::ContextPrivacyScope> {
  static constexpr std::array<std::string_view, 3> forms = {"normal", "filtered", "redacted"};
};
template <>
struct EnumForms<note::context::ContextLinkKind> {
  static constexpr std::array<std::string_view, 7> forms = {
      "job", "audio-capture", "markdown-artifact", "live-transcript-jsonl", "live-transcript-wav",
      "screenshot-directory", "preserved-capture"};
};
template <>
struct EnumForms<note::context::ContextEventSource> {
  static constexpr std::array<std::string_view, 6> forms = {"app-focus", "window-focus",  "browser-page",
                                                            "clipboard", "screenshot-ref", "accessibility"};
};

}  // namespace orvane::json

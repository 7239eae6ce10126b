// The texts of the assistant workspace's failures.
#include "orvane/desktop_main/workspace_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_main::assistant {

namespace {

std::string_view context_name(ContextFile file) {
  switch (file) {
    case ContextFile::Meeting: return "meeting context";
    case ContextFile::Artifact: return "artifact context";
    case ContextFile::General: break;
  }
  return "general assistant context";
}

}  // namespace

std::string WorkspaceError::text() const {
  if (const auto* e = std::get_if<NotCreated>(&value))
    return fmt::format("Failed to create workspace: {}", e->error.text());
  if (const auto* e = std::get_if<NotADirectory>(&value))
    return fmt::format("Failed to create workspace: {} is not a directory", e->dir.string());
  if (const auto* e = std::get_if<StaleLinkKept>(&value))
    return fmt::format("Failed to remove stale meetings symlink: {}", e->reason.message());
  if (const auto* e = std::get_if<NotALink>(&value))
    return fmt::format("{} exists but is not a symlink; refusing to overwrite", e->link.string());
  if (const auto* e = std::get_if<NotLinked>(&value))
    return fmt::format("Failed to symlink meetings dir: {}", e->reason.message());
  if (const auto* e = std::get_if<GitNotRun>(&value)) return fmt::format("Failed to run git init: {}", e->error.text());
  if (std::holds_alternative<GitFailed>(value)) return "git init failed in assistant workspace. Is git installed?";
  if (const auto* e = std::get_if<BadFrontmatter>(&value)) return fmt::format("Bad frontmatter: {}", e->error.text());
  if (const auto* e = std::get_if<MeetingUnreadable>(&value))
    return fmt::format("Cannot read meeting: {}", e->error.text());
  if (const auto* e = std::get_if<ArtifactUnreadable>(&value))
    return fmt::format("Cannot read artifact {}: {}", e->artifact.string(), e->error.text());
  if (const auto* e = std::get_if<NotCleared>(&value))
    return fmt::format("Failed to clear {}: {}", context_name(e->file), e->reason.message());
  if (const auto* e = std::get_if<InvalidName>(&value)) return fmt::format("Invalid file name: {}", e->target.string());
  const auto& e = std::get<NotReplaced>(value);
  return fmt::format("Failed to atomically replace {}: {}", e.target.string(), e.error.text());
}

}  // namespace orvane::desktop_main::assistant

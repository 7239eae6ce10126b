// Why an MCP server step failed. A tool's failure reaches the AI app as its result's
// text (with `isError`), so each text is written for the app and the person behind it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::agents::pellum_mcp {

enum class SelectionError : std::uint8_t { Unreadable, Invalid };

// Why a selection file that is there shares nothing: its kind, and what in the file
// made it so ("entry 3, \"~/a.md\", is not an absolute path"; "it is a link").
struct SelectionFailure {
  SelectionError error = SelectionError::Invalid;
  std::string reason;
  bool operator==(const SelectionFailure&) const = default;
};

struct McpError {
  // `shown`: the selection file as the text names it.
  struct SelectionFile { SelectionFailure failure; std::string shown; };
  struct InvalidSelectionPath {};
  struct BadArgument { std::string message; };  // the argument's rule, as the app is told it
  // An argument the tool's input schema refuses (required and missing, of another type,
  // not one of its values): the request's fault in revisions before 2025-11-25.
  struct OutsideSchema { std::string message; };
  struct NotShared {};
  struct SharedUnderOtherIds {};  // an id several shared meetings were offered under
  struct MeetingUnreadable { std::string left_out; };  // what keeps a file of the folder from being a note
  struct SharingTurnedOff {};  // between the two reads of the selection
  struct ChangedDuringRead {};
  struct UnknownTool { std::string name; };
  struct ConfirmationsUnreadable { std::string message; };  // the overlay store's text
  struct Io { IoError error; };
  using Variant = std::variant<SelectionFile, InvalidSelectionPath, BadArgument, OutsideSchema, NotShared,
                               SharedUnderOtherIds, MeetingUnreadable, SharingTurnedOff, ChangedDuringRead, UnknownTool,
                               ConfirmationsUnreadable, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  McpError(A alt) : value(std::move(alt)) {}
  McpError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

}  // namespace orvane::agents::pellum_mcp

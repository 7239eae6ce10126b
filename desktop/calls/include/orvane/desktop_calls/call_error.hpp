// Why a call capture could not be prepared or its helper not read, or why a detected
// call was not recorded automatically: each text is the sentence the log, the
// notification or the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"

namespace orvane::desktop_calls {

struct CallError {
  // The helper and its output.
  struct HelperUnavailable {};
  struct HelperOutputUnread { std::error_code reason; };
  struct HelperOutputNotUtf8 {};
  struct HelperNotReady {};  // it ended before its first line
  struct InventoryInvalid { json::ReadError error; };
  struct MicrophonesUnlisted { std::string reason; };  // the listing's own sentence
  // The capture folder and the movie's name in it.
  struct FolderNotMade { std::error_code reason; };
  struct FolderNotOpened { std::filesystem::path folder; std::error_code reason; };
  struct FolderNotOwned { std::filesystem::path folder; };
  struct NameNotReserved { std::filesystem::path movie; std::error_code reason; };
  struct NoFreeName { std::string stamp; std::filesystem::path folder; };
  // The automatic recording's gate refused; its own sentence.
  struct AutoRecordRefused { std::string reason; };
  using Variant = std::variant<HelperUnavailable, HelperOutputUnread, HelperOutputNotUtf8, HelperNotReady,
                               InventoryInvalid, MicrophonesUnlisted, FolderNotMade, FolderNotOpened, FolderNotOwned,
                               NameNotReserved, NoFreeName, AutoRecordRefused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CallError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_calls

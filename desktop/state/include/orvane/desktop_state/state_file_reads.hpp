// How the desktop's own state files are read: missing or unusable reads as the record's
// default and is never reported to the page; a file that exists but cannot be used is
// kept aside (and logged) first, so the next store, which replaces it, loses nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::desktop_state {

// A few kilobytes each; anything far larger is not ours.
inline constexpr std::size_t small_state_budget = 1u << 20;

inline base::util::StateRules desktop_state_rules(std::size_t budget = small_state_budget) {
  return {.budget = budget,
          .unreadable = base::util::OnFailure::set_aside,
          .invalid = base::util::OnFailure::set_aside,
          .folder = base::util::MakeFolder::owner_only};
}

// The loaded value, or none when a failed file could not even be kept aside.
template <class T>
std::optional<T> logged_value(const base::util::StateFile<T>& file,
                              std::expected<base::util::Loaded<T>, base::util::LoadError> loaded,
                              std::string_view area) {
  if (!loaded) {
    spdlog::warn("[{}] {} could not be read and could not be kept aside: {}", area, file.path().string(),
                 loaded.error().error().text());
    return std::nullopt;
  }
  if (loaded->kept)
    spdlog::warn("[{}] {} could not be read ({}); kept it as {}", area, file.path().string(),
                 loaded->failure->error.text(), loaded->kept->string());
  return std::move(loaded->value);
}

template <class T>
T read_or_default(const base::util::StateFile<T>& file, std::string_view area) {
  return logged_value(file, file.load(), area).value_or(T{});
}

// Load, change, store under the file's lock. A file that failed and could not be kept
// aside is not written over: that is the store's failure.
template <class T, class F>
std::expected<void, IoError> change_state_file(const base::util::StateFile<T>& file, std::string_view area,
                                               F change) {
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto loaded = file.load(*held);
  if (!loaded) {
    IoError why = loaded.error().error();
    logged_value(file, std::move(loaded), area);
    return std::unexpected(std::move(why));
  }
  auto value = logged_value(file, std::move(loaded), area);
  change(*value);
  return file.save(*value, *held);
}

}  // namespace orvane::desktop_state

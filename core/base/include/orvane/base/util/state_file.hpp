// The state files of the data directory, and the stores' files beside it, read and
// written by one mechanism: a read within a byte budget through the record kit; a file
// that exists but fails to read is set aside (never written over) before the store
// starts empty, or the store refuses, as its rules say; saves go through the durable
// writer under an advisory lock that a writer holds from its read to its rename.
//
//   util::StateFile<Queue> file(queue_path(), {.budget = 16u << 20, .folder = util::MakeFolder::owner_only});
//   auto held = file.lock();           // makes the folder, takes "<name>.lock"
//   auto loaded = file.load(*held);    // the file's value, or empty once it was set aside
//   loaded->value.entries.push_back(entry);
//   file.save(loaded->value, *held);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::base::util {

// What becomes of a file that exists but fails to read.
enum class OnFailure : std::uint8_t {
  refuse,     // the failure is the caller's: nothing is moved, nothing may be saved over it
  set_aside,  // the file is kept aside (StateRules::aside) and the store starts empty
};

// What taking the writer's lock does first when the file's folder is missing.
enum class MakeFolder : std::uint8_t {
  none,        // nothing: the lock, and so the save, fails
  owner_only,  // base::ensure_data_dir_for: the data directory, or folders made 0700
  plain,       // create_directories, with the modes the umask leaves
};

// A store's own rules.
struct StateRules {
  std::size_t budget = default_read_budget;  // a larger file is unreadable
  // The bytes cannot be read (an I/O failure, not a regular file, over the budget).
  OnFailure unreadable = OnFailure::refuse;
  // The bytes do not read as the record.
  OnFailure invalid = OnFailure::set_aside;
  Aside aside{};
  // Writers lock "<file name>.lock" beside the file; false for a store whose callers
  // hold a lock of their own around every read and write.
  bool locked = true;
  std::optional<std::chrono::milliseconds> lock_wait = std::chrono::seconds(10);  // none: no limit
  MakeFolder folder = MakeFolder::none;
};

// Why a file that exists cannot be used.
struct StateFailure {
  enum Kind : std::uint8_t { unreadable, invalid };
  Kind kind = unreadable;
  IoError error;  // invalid: InvalidData carrying the reader's message
};

// The file as a read found it.
template <class T>
struct Found {
  bool exists = false;
  std::string bytes;                     // what it holds, when that could be read
  std::expected<T, StateFailure> value;  // T{} when it is missing
};

// A writer's starting point.
template <class T>
struct Loaded {
  T value{};                             // the file's, or T{} when missing or set aside
  std::optional<StateFailure> failure;   // why the file was set aside
  std::optional<std::filesystem::path> kept;  // where
};

// A file that failed to read and was not set aside: the rules refuse it, or setting it
// aside failed (`aside`). The caller must not save over it.
struct LoadError {
  StateFailure failure;
  std::optional<IoError> aside;
  const IoError& error() const { return aside ? *aside : failure.error; }
};

// The writer's lock, released when it goes; holds nothing for a store whose callers lock.
class StateLock {
 public:
  StateLock() = default;
  explicit StateLock(FileLock lock) : lock_(std::move(lock)) {}

 private:
  std::optional<FileLock> lock_;
};

// What does not depend on the record.
class StateFileBase {
 public:
  using BeforeRename = std::function<std::expected<void, IoError>()>;

  StateFileBase(std::filesystem::path path, StateRules rules);
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path lock_path() const;

  // Makes the folder as the rules say, then takes the writer's lock.
  std::expected<StateLock, IoError> lock() const;
  // Keeps the file aside as the rules say. `bytes`: what a read found in it, if any.
  std::expected<std::filesystem::path, IoError> set_aside(const StateLock& held,
                                                          std::optional<std::string_view> bytes) const;

 protected:
  // The bytes within the budget; none when the file is missing.
  std::expected<std::optional<std::string>, IoError> read_bytes() const;
  std::expected<StateLock, IoError> take_lock(bool make_folder) const;
  std::expected<void, IoError> write(std::string_view text, const BeforeRename& before) const;
  OnFailure rule_for(const StateFailure& failure) const;

 private:
  std::filesystem::path path_;
  StateRules rules_;
};

template <class T>
class StateFile : public StateFileBase {
 public:
  // What the bytes hold, or why they are not the record (InvalidData with the reader's
  // message); and the text a save writes.
  using Parse = std::function<std::expected<T, IoError>(std::string_view bytes)>;
  using Render = std::function<std::string(const T&)>;

  // The record kit reads the whole document and writes it with two-space indentation.
  static std::expected<T, IoError> read_json(std::string_view bytes) {
    auto value = json::read<T>(bytes);
    if (!value) return std::unexpected(IoError(IoErrorKind::InvalidData, value.error().text()));
    return std::move(*value);
  }
  // Writing builds the JSON value, so this header needs the whole of nlohmann/json.
  static std::string pretty_json(const T& value) { return json::dump(json::write(value), true); }

  StateFile(std::filesystem::path path, StateRules rules, Parse parse = &StateFile::read_json,
            Render render = &StateFile::pretty_json)
      : StateFileBase(std::move(path), std::move(rules)), parse_(std::move(parse)), render_(std::move(render)) {}

  // The file as it is, without the lock; changes nothing. A durable save never shows
  // a reader half a file.
  Found<T> read() const {
    auto bytes = read_bytes();
    if (!bytes) return {true, {}, std::unexpected(StateFailure{StateFailure::unreadable, std::move(bytes.error())})};
    if (!*bytes) return {false, {}, T{}};
    auto value = parse_(**bytes);
    if (!value)
      return {true, std::move(**bytes),
              std::unexpected(StateFailure{StateFailure::invalid, std::move(value.error())})};
    return {true, std::move(**bytes), std::move(*value)};
  }

  // Under the writer's lock: the file's value; T{} when it is missing, or once a file
  // that failed to read was set aside (the rules permitting).
  std::expected<Loaded<T>, LoadError> load(const StateLock& held) const {
    Found<T> found = read();
    if (found.value) return Loaded<T>{std::move(*found.value), std::nullopt, std::nullopt};
    StateFailure failure = std::move(found.value.error());
    if (rule_for(failure) == OnFailure::refuse) return std::unexpected(LoadError{std::move(failure), std::nullopt});
    std::optional<std::string_view> bytes;
    if (failure.kind == StateFailure::invalid) bytes = found.bytes;
    auto kept = set_aside(held, bytes);
    if (!kept) return std::unexpected(LoadError{std::move(failure), std::move(kept.error())});
    return Loaded<T>{T{}, std::move(failure), std::move(*kept)};
  }

  // As above for a caller that is not about to write: the lock is taken only to set a
  // failed file aside, and the file is read again under it (a writer may have just
  // replaced it with a good one).
  std::expected<Loaded<T>, LoadError> load() const {
    Found<T> found = read();
    if (found.value) return Loaded<T>{std::move(*found.value), std::nullopt, std::nullopt};
    if (rule_for(found.value.error()) == OnFailure::refuse)
      return std::unexpected(LoadError{std::move(found.value.error()), std::nullopt});
    auto held = take_lock(false);
    if (!held) return std::unexpected(LoadError{std::move(found.value.error()), std::move(held.error())});
    return load(*held);
  }

  // Replaces the file durably (0600) under the held lock. `before`: as write_atomic's.
  std::expected<void, IoError> save(const T& value, const StateLock&, const BeforeRename& before = {}) const {
    return write(render_(value), before);
  }
  // Takes the lock for this one write.
  std::expected<void, IoError> save(const T& value) const {
    auto held = lock();
    if (!held) return std::unexpected(std::move(held.error()));
    return save(value, *held);
  }

 private:
  Parse parse_;
  Render render_;
};

}  // namespace orvane::base::util

// StagedFile: the one way a file is published into a bound folder. The content goes
// into a uniquely named temporary file beside its final name (created O_EXCL, 0600,
// never through a link), is flushed and read back, and the digest read back is the
// proof the publishing rename holds it to. Publishing either never replaces anything
// (RENAME_NOREPLACE) or swaps with the one file the caller means to supersede
// (RENAME_EXCHANGE); the folder is flushed after either. Whatever the temporary name
// holds when the object is dropped (the staged file unpublished, or the file an
// exchange displaced) is removed, so a failed write leaves no copy behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::storage::policy_fs {

class StagedFile {
 public:
  // The temporary name for a nonce of 32 lowercase hex digits, e.g.
  // ".orvane-artifact-<nonce>.tmp"; it must be one plain entry name.
  using NameFor = std::function<std::string(std::string_view nonce)>;

  // Creates the temporary file in `directory` and gives it `mode`.
  static std::expected<StagedFile, IoError> create(const BoundRecoveryDirectory& directory, const NameFor& name_for,
                                                   mode_t mode = 0600);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Replaces the whole content with `bytes`, flushes it and reads it back; the digest
  // read back is the proof publishing requires. A file that does not read back as
  // written (someone else wrote to it) is InvalidData and has no proof.
  std::expected<void, IoError> write(std::string_view bytes);

  // The temporary name still names the staged file, which still holds its proof.
  std::expected<void, IoError> attest() const;

  // Renames the staged file to `name` without replacing anything: a taken name is
  // AlreadyExists and the staged file stays where it was, ready for another name.
  std::expected<BoundRecoveryFile, IoError> publish_no_replace(std::string_view name);

  // Swaps the staged file with `displaced`, a file of the same folder whose name must
  // still name it. Afterwards that name holds the staged content and the temporary
  // name the displaced file, which this object now holds and removes when dropped.
  // When the exchange displaced some other file, it is swapped back and refused.
  std::expected<void, IoError> publish_exchange(const BoundRecoveryFile& displaced);

  // Removes the temporary name when it still names the file held there, then flushes
  // the folder. A name that now names another file is left alone. Dropping the
  // object does this too, logging what it could not do.
  std::expected<void, IoError> discard();

  const BoundRecoveryDirectory& directory() const { return directory_; }
  const std::string& name() const { return name_; }
  // The staged file itself, wherever its name now is.
  const Handle& handle() const { return file_; }
  const std::optional<ExpectedContent>& proof() const { return proof_; }

 private:
  enum class State { Staged, Published, Exchanged, Discarded };

  StagedFile(BoundRecoveryDirectory directory, std::string name, Handle file)
      : directory_(std::move(directory)), name_(std::move(name)), file_(std::move(file)) {}
  // The temporary name bound afresh, refused unless it still names the staged file.
  std::expected<BoundRecoveryFile, IoError> bind_staged() const;
  std::expected<void, IoError> ready_to_publish() const;

  BoundRecoveryDirectory directory_;
  std::string name_;
  Handle file_;
  Handle displaced_;  // what the temporary name holds after an exchange
  std::optional<ExpectedContent> proof_;
  State state_ = State::Staged;
};

}  // namespace orvane::storage::policy_fs

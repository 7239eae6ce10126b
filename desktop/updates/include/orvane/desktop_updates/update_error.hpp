// Why looking for, proving or installing an update failed, and why the update
// simulation refused. The texts are what the update screens show (coded by their words,
// see `update_error_code`) or, for the signature steps, the diagnostic the log keeps.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/text/base64_error.hpp"
#include "orvane/desktop_updates/update_feed_error.hpp"
#include "orvane/http/error.hpp"

namespace orvane::desktop_updates::commands {

struct UpdateError {
  // The updater and its feed.
  struct NoUpdater {};  // this build has no updater
  struct NoEndpoint {};
  struct EndpointNotHttps { std::string endpoint; };
  struct NoPublicKey {};
  struct RunningVersion { std::string version; };  // not a semantic version
  struct Feed { http::HttpError error; };          // the request or its body failed
  struct FeedStatus { std::uint16_t status = 0; };
  struct FeedDocument { UpdateFeedError error; };  // the answer offers nothing usable
  // The signature, checked against the build's key (`reason`: the verifier's words).
  struct KeyMissing {};  // from the build's settings
  struct KeyDecode { base::text::Base64Error error; };
  struct KeyNotText {};
  struct KeyLoad { std::string reason; };
  struct SignatureDecode { base::text::Base64Error error; };
  struct SignatureNotText {};
  struct SignatureLoad { std::string reason; };
  struct SignatureMismatch { std::string reason; };
  // The archive and the bundle in it (`detail`: libarchive's or the system's words).
  struct UnexpectedFile { std::string name; };
  struct EmptyArchive {};
  struct Unreadable { std::string detail; };
  struct Unpack { std::string detail; };
  struct CheckNotPrepared { std::error_code error; };
  struct NotStaged { std::error_code error; };
  struct MissingInfo {};
  struct DifferentApp {};
  struct UnreadableVersion {};
  struct NotOffered { std::string downloaded; std::string offered; };
  struct NotNewer { std::string downloaded; std::string installed; };
  // The per-user install.
  struct PackageManaged {};
  struct ProgramNotFound {};  // the running program's own file
  struct NotInstallable { std::string version; };
  struct NotPrepared { std::error_code error; };
  struct NoProgram { std::string program; };
  struct NotPlaced { std::error_code error; };
  struct NotSwitched { std::error_code error; };
  // The development build's simulation.
  struct UnknownScenario { std::string name; };
  struct SimulationUnavailable {};
  using Variant =
      std::variant<NoUpdater, NoEndpoint, EndpointNotHttps, NoPublicKey, RunningVersion, Feed, FeedStatus,
                   FeedDocument, KeyMissing, KeyDecode, KeyNotText, KeyLoad, SignatureDecode, SignatureNotText, SignatureLoad,
                   SignatureMismatch, UnexpectedFile, EmptyArchive, Unreadable, Unpack, CheckNotPrepared, NotStaged,
                   MissingInfo, DifferentApp, UnreadableVersion, NotOffered, NotNewer, PackageManaged,
                   ProgramNotFound, NotInstallable, NotPrepared, NoProgram, NotPlaced, NotSwitched, UnknownScenario,
                   SimulationUnavailable>;

  template <orvane::detail::AlternativeOf<Variant> A>
  UpdateError(A alt) : value(std::move(alt)) {}
  UpdateError(UpdateFeedError error) : value(FeedDocument{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_updates::commands

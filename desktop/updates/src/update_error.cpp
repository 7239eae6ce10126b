// The texts of the updater's, the archive check's, the install's and the simulation's
// errors.
#include "orvane/desktop_updates/update_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_updates::commands {
namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

std::string fixed(std::string_view text) { return std::string(text); }

}  // namespace

std::string UpdateError::text() const {
  using E = UpdateError;
  return std::visit(
      overloaded{
          [](const E::NoUpdater&) { return fixed("no updater in this build"); },
          [](const E::NoEndpoint&) { return fixed("no update endpoint configured"); },
          [](const E::EndpointNotHttps& e) {
            return fmt::format("the update endpoint {} is not an https address", e.endpoint);
          },
          [](const E::NoPublicKey&) { return fixed("no update public key configured"); },
          [](const E::RunningVersion& e) {
            return fmt::format("the running version {} is not a semantic version", e.version);
          },
          [](const E::Feed& e) { return e.error.text(); },
          [](const E::FeedStatus& e) { return fmt::format("the update feed answered with status {}", e.status); },
          [](const E::FeedDocument& e) { return e.error.text(); },
          [](const E::KeyMissing&) { return fixed("The updater public key is missing from this build's settings."); },
          [](const E::KeyDecode& e) { return fmt::format("Failed to decode updater pubkey: {}", e.error.text()); },
          [](const E::KeyNotText&) { return fixed("Failed to parse updater pubkey: the key is not UTF-8 text"); },
          [](const E::KeyLoad& e) { return fmt::format("Failed to load updater pubkey: {}", e.reason); },
          [](const E::SignatureDecode& e) {
            return fmt::format("Failed to decode release signature: {}", e.error.text());
          },
          [](const E::SignatureNotText&) {
            return fixed("Failed to parse release signature: the signature is not UTF-8 text");
          },
          [](const E::SignatureLoad& e) { return fmt::format("Failed to load release signature: {}", e.reason); },
          [](const E::SignatureMismatch& e) { return fmt::format("Signature verification failed: {}", e.reason); },
          [](const E::UnexpectedFile& e) { return fmt::format("The update contains an unexpected file ({}).", e.name); },
          [](const E::EmptyArchive&) { return fixed("The update archive is empty."); },
          [](const E::Unreadable& e) { return fmt::format("The update archive is unreadable: {}", e.detail); },
          [](const E::Unpack& e) { return fmt::format("The update archive could not be unpacked: {}", e.detail); },
          [](const E::CheckNotPrepared& e) {
            return fmt::format("Could not prepare the update check: {}", e.error.message());
          },
          [](const E::NotStaged& e) { return fmt::format("Could not stage the update: {}", e.error.message()); },
          [](const E::MissingInfo&) { return fixed("The update is missing its app information."); },
          [](const E::DifferentApp&) { return fixed("The update is a different app. It was not installed."); },
          [](const E::UnreadableVersion&) { return fixed("The update has an unreadable version."); },
          [](const E::NotOffered& e) {
            return fmt::format("The downloaded app is version {}, not the offered {}.", e.downloaded, e.offered);
          },
          [](const E::NotNewer& e) {
            return fmt::format("Version {} is not newer than the installed {}.", e.downloaded, e.installed);
          },
          [](const E::PackageManaged&) { return fixed("this installation is updated by its package manager."); },
          [](const E::ProgramNotFound&) { return fixed("the running program could not be found"); },
          [](const E::NotInstallable& e) { return fmt::format("{} is not a version that can be installed", e.version); },
          [](const E::NotPrepared& e) {
            return fmt::format("could not prepare the new version: {}", e.error.message());
          },
          [](const E::NoProgram& e) { return fmt::format("the update holds no {} program", e.program); },
          [](const E::NotPlaced& e) { return fmt::format("could not place the new version: {}", e.error.message()); },
          [](const E::NotSwitched& e) {
            return fmt::format("could not switch to the new version: {}", e.error.message());
          },
          [](const E::UnknownScenario&) { return fixed("Unknown debug scenario."); },
          [](const E::SimulationUnavailable&) {
            return fixed("Debug updater simulation is only available in pellum-app-dev.");
          },
      },
      value);
}

}  // namespace orvane::desktop_updates::commands

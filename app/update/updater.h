// The updater: asks the release endpoint for the newest release, downloads its package
// and checks the package's minisign signature against the configured public key.
//
// The endpoint answers a small JSON document:
//   {"version": "1.4.0", "notes": "…", "url": "https://…/kesta-1.4.0.tar.gz",
//    "signature": "<the text of the package's .minisig file>"}
// Only a version newer than the running one counts. The version text must be a plain
// semantic version, since it names the package's file when it is installed.
//
// Every call blocks its thread on the network: call from the blocking pool only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/crypto/minisign.h"
#include "core/json/json.h"

namespace kesta::app {

inline constexpr std::string_view kInvalidReleaseSentence = "the update server sent no valid release description";
inline constexpr std::string_view kSignatureFailedSentence = "The signature verification failed";
inline constexpr std::string_view kOtherKeySentence =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kNoEndpointSentence = "Updater does not have any endpoints set.";
// The most a package may weigh: it is held in memory until it is installed.
inline constexpr std::size_t kPackageLimit = 512u * 1024 * 1024;

struct UpdaterSettings {
  std::string endpoint;    // an https:// address
  std::string public_key;  // Base64 of a minisign public key file
};

// The built-in configuration's {"endpoints": [...], "pubkey": "..."}; KESTA_UPDATE_ENDPOINT
// and KESTA_UPDATE_PUBKEY take their places when set (tests point the program at their
// own release server and key).
UpdaterSettings updater_settings_from(const Json& configured);

struct ReleaseRecord {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig text
};

// The release JSON's record; the invalid-release sentence when it is not one (no JSON,
// a missing field, a version that is not a plain semantic version).
Result<ReleaseRecord, std::string> read_release(std::string_view text);

class Updater {
 public:
  // Fails when there is no endpoint or the public key is not a minisign public key.
  static Result<Updater, std::string> build(const UpdaterSettings& settings, std::chrono::seconds timeout);

  // The endpoint's release when it is newer than `running`, else nothing.
  Result<std::optional<ReleaseRecord>, std::string> check(std::string_view running) const;
  // The package's bytes, once their signature has been checked.
  Result<std::string, std::string> download(const ReleaseRecord& release) const;
  // Whether the release's signature signs these bytes with the configured key.
  Result<void, std::string> verify(const ReleaseRecord& release, std::string_view bytes) const;

 private:
  Updater(std::string endpoint, MinisignPublicKey key, std::chrono::seconds timeout)
      : endpoint_(std::move(endpoint)), key_(key), timeout_(timeout) {}
  std::string endpoint_;
  MinisignPublicKey key_;
  std::chrono::seconds timeout_;
};

}  // namespace kesta::app

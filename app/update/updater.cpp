/*
 * Finds, fetches and checks a release. Settings come from the configuration with environment
 * variables on top, and Updater::build turns them into a parsed key and an endpoint before
 * anything is requested. check reads the release description and compares versions; download takes
 * the record that check returned and hands out the bytes only after verify accepts them. Failures
 * come back as sentences.
 */
#include "app/update/updater.h"

#include <cstdlib>

#include "app/account/server_client.h"
#include "core/crypto/base64.h"
#include "core/text/semantic_version.h"

namespace kesta::app {

namespace {

// A variable set to an empty text counts as unset, so it cannot blank out a configured value.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Gives a pointer into the object rather than a copy, so it is valid only while that Json lives
// unchanged. A missing key and a value that is not a string both give null.
const std::string* text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::string failure_sentence(MinisignFailure failure) {
  return std::string(failure == MinisignFailure::OtherKey ? kOtherKeySentence : kSignatureFailedSentence);
}

}  // namespace

UpdaterSettings updater_settings_from(const Json& configured) {
  UpdaterSettings settings;
  if (auto endpoints = configured.find("endpoints"); endpoints != configured.end() && endpoints->is_array()) {
    // Only the first endpoint of the list is used; an empty list or a first entry that is not a
    // string leaves the endpoint empty, which build refuses.
    if (!endpoints->empty() && endpoints->front().is_string()) settings.endpoint = endpoints->front();
  }
  if (auto key = configured.find("pubkey"); key != configured.end() && key->is_string()) settings.public_key = *key;
  // Read after the configuration so that the environment wins, each setting on its own.
  if (auto endpoint = env_text("KESTA_UPDATE_ENDPOINT")) settings.endpoint = *endpoint;
  if (auto key = env_text("KESTA_UPDATE_PUBKEY")) settings.public_key = *key;
  return settings;
}

Result<ReleaseRecord, std::string> read_release(std::string_view text) {
  auto invalid = [] { return fail(std::string(kInvalidReleaseSentence)); };
  auto json = read_json(text);
  if (!json || !json->is_object()) return invalid();
  const std::string* version = text_member(*json, "version");
  const std::string* url = text_member(*json, "url");
  const std::string* signature = text_member(*json, "signature");
  if (version == nullptr || url == nullptr || signature == nullptr) return invalid();
  // A version text reaches a file name later: only a plain semantic version passes.
  if (!parse_semantic_version(*version)) return invalid();
  ReleaseRecord release{*version, "", *url, *signature};
  // Notes are optional: without them, or when they are not a text, the release still counts and
  // its notes stay empty.
  if (const std::string* notes = text_member(*json, "notes")) release.notes = *notes;
  return release;
}

Result<Updater, std::string> Updater::build(const UpdaterSettings& settings, std::chrono::seconds timeout) {
  if (settings.endpoint.empty()) return fail(std::string(kNoEndpointSentence));
  // The setting holds a whole key file wrapped in Base64, so it is decoded first and the resulting
  // text is then parsed as a minisign key.
  auto key_file = base64_decode(settings.public_key);
  if (!key_file) return fail("The updater's public key is not Base64: " + key_file.error());
  auto key =
      parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (!key) return fail(std::string("The updater's public key is not a minisign public key"));
  return Updater(settings.endpoint, *key, timeout);
}

Result<std::optional<ReleaseRecord>, std::string> Updater::check(std::string_view running) const {
  HttpRequest request{"GET", "", {{"Accept", "application/json"}}, std::nullopt, timeout_};
  std::string body;
  bool too_long = false;
  auto reply = send_https(endpoint_, request, [&](std::uint16_t, std::string_view piece) {
    // Measured before appending, so body never grows past the limit; a reply of exactly
    // kReplyTextLimit bytes still passes. The flag records the reason, since returning false ends
    // the callback without one.
    if (body.size() + piece.size() > kReplyTextLimit) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  // An endpoint that cannot be reached or answers anything but a whole release JSON
  // offers no valid release.
  if (!reply || reply->status != 200 || !reply->body_complete || too_long) {
    return fail(std::string(kInvalidReleaseSentence));
  }
  ReleaseRecord release = TRY(read_release(body));
  std::optional<SemanticVersion> ours = parse_semantic_version(running);
  std::optional<SemanticVersion> theirs = parse_semantic_version(release.version);
  // theirs has a value here because read_release refuses a version that does not parse. An equal
  // or older release gives an empty optional, so 1.4.0 is not offered to 1.4.0. When the running
  // version itself does not parse, there is nothing to compare with and the release is offered.
  if (ours && compare_versions(*theirs, *ours) != std::strong_ordering::greater) return std::optional<ReleaseRecord>();
  return std::optional<ReleaseRecord>(std::move(release));
}

Result<std::string, std::string> Updater::download(const ReleaseRecord& release) const {
  // The address comes from the release description, so its scheme is checked before a request is
  // made. The comparison is case-sensitive.
  if (!release.url.starts_with("https://"))
    return fail("The package's address is not an https:// address: " + release.url);
  HttpRequest request{"GET", "", {{"Accept", "application/octet-stream"}}, std::nullopt, timeout_};
  std::string bytes;
  bool too_big = false;
  auto sent = send_https(release.url, request, [&](std::uint16_t status, std::string_view piece) {
    // Returning true lets the reply run to its end, so the status check below can report the
    // refusal by its number.
    if (status < 200 || status >= 300) return true;  // the body of a refusal is not kept
    if (bytes.size() + piece.size() > kPackageLimit) {
      too_big = true;
      return false;
    }
    bytes.append(piece);
    return true;
  });
  if (!sent) return fail(unreachable_message(sent.error()));
  const HttpReply& reply = *sent;
  if (reply.status < 200 || reply.status >= 300) {
    return fail("Download request failed with status: " + std::to_string(reply.status));
  }
  // Comes before the body_complete check, so a transfer that the callback stopped is reported by
  // its size and not as a network failure.
  if (too_big) return fail("The package is larger than the updater accepts");
  if (!reply.body_complete) return fail(unreachable_message(reply.body_error));
  // The bytes are returned only past this point; a failed signature check returns its sentence
  // instead.
  TRY(verify(release, bytes));
  return bytes;
}

Result<void, std::string> Updater::verify(const ReleaseRecord& release, std::string_view bytes) const {
  auto signature = parse_minisign_signature(release.signature);
  // A signature text that cannot be parsed is reported through the same sentences as one that does
  // not match.
  if (!signature) return fail(failure_sentence(signature.error()));
  auto checked = verify_minisign(key_, *signature, bytes);
  if (!checked) return fail(failure_sentence(checked.error()));
  return {};
}

}  // namespace kesta::app

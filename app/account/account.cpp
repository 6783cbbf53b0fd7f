/*
 * Signs this device in and out of the account and turns the server's replies into JSON for the
 * page. Sign-in takes two calls: send_login_code has a code mailed, then verify_login trades it
 * for a session, stores that and reads the account with it. fetch_account starts from the stored
 * session instead and asks the server only when one was found. Failures travel as finished
 * sentences through TRY, so a step that fails ends the job before the next one runs.
 */
#include "app/account/account.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "app/account/credentials.h"
#include "core/text/utf8.h"

namespace kesta::app {

// Stands in the namespace of Device, so argument-dependent lookup finds it from the decoding
// templates. A missing field fails the whole record.
CoreResult<void> decode(JsonValue value, Device& out) {
  return RecordReader("Device")
      .required("id", out.id)
      .required("name", out.name)
      .required("seen", out.seen)
      .required("current", out.current)
      .read(value);
}

CoreResult<void> decode(JsonValue value, Account& out) {
  return RecordReader("Account").required("email", out.email).required("devices", out.devices).read(value);
}

std::string account_json(const std::optional<Account>& account) {
  if (!account) return "null";
  // Starts as an array so that an account without devices prints [] and not null.
  Json devices = Json::array();
  for (const Device& device : account->devices) {
    devices.push_back(
        Json{{"id", device.id}, {"name", device.name}, {"seen", device.seen}, {"current", device.current}});
  }
  return write_json(Json{{"email", account->email}, {"devices", std::move(devices)}});
}

std::string device_name(const EnvLookup& env) {
  std::optional<std::string> candidate;
  for (std::string_view name : {"COMPUTERNAME", "HOSTNAME"}) {
    // The first variable that is set and valid UTF-8 ends the search, even when empty: an empty
    // COMPUTERNAME beside HOSTNAME=desk gives "windows", not "desk".
    auto value = env(name);
    if (value && is_valid_utf8(*value)) {
      candidate = std::move(value);
      break;
    }
  }
  // Linux exports neither variable to programs: the system's own host name comes before
  // the last fall-back, or every Linux device would be listed under the same name.
  if (!candidate) {
    // One byte is held back from gethostname, so the zeroed array stays terminated even when a
    // long name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && is_valid_utf8(host)) candidate = std::string(host);
  }
  if (!candidate || candidate->empty()) return "windows";
  return *candidate;
}

std::string account_state_json(const AccountState& state) {
  if (state.keyring_locked) return write_json(Json{{"keyring", "locked"}});
  return account_json(state.account);
}

namespace {

Result<std::optional<Account>, std::string> account_of(const std::string& session) {
  HttpRequest request{"GET", "/v1/account", {{"X-Kesta-Session", session}}, std::nullopt};
  // The lambda gathers every way out into one result, so that failures and success alike pass
  // through logged_out_rule below.
  auto outcome = [&]() -> Result<std::optional<Account>, std::string> {
    auto sent = send_for_text(request);
    if (!sent.ok()) return fail(unreachable_message(sent.error()));
    const TextReply& reply = sent.value();
    if (reply.status != 200) return fail(refusal_sentence(reply));
    auto account = decode_json_text<Account>(reply.text);
    if (!account.ok()) return fail(nonsense_sentence(account.error().text));
    return std::optional<Account>(std::move(account).value());
  }();
  return logged_out_rule(std::move(outcome));
}

}  // namespace

Result<AccountState, std::string> fetch_account(bool unlock) {
  SessionLook look = TRY(look_up_session(unlock));
  switch (look.state) {
    case SessionLook::State::signed_out:
      return AccountState{};
    case SessionLook::State::locked:
      return AccountState{true, std::nullopt};
    case SessionLook::State::found:
      break;
  }
  return AccountState{false, TRY(account_of(look.session))};
}

Result<void, std::string> send_login_code(std::string_view email, std::string_view language) {
  TRY(post_json("/v1/login", std::nullopt, Json{{"email", email}, {"language", language}}));
  return {};
}

Result<std::optional<Account>, std::string> verify_login(std::string_view email, std::string_view code) {
  Json body{{"code", code}, {"device", device_name(process_environment())}, {"email", email}};
  Json reply = TRY(post_json("/v1/login/verify", std::nullopt, body));
  const Json* session = nullptr;
  if (reply.is_object()) {
    auto found = reply.find("session");
    if (found != reply.end() && found->is_string()) session = &*found;
  }
  if (session == nullptr) return fail(nonsense_sentence("no session"));
  // A reference into reply, which lives until this function returns.
  const std::string& kept = session->get_ref<const std::string&>();
  // Stored before the account is fetched: if the connection drops in between, the device is signed
  // in all the same and fetch_account can use the kept session later.
  TRY(store_session(kept));
  return account_of(kept);
}

Result<void, std::string> log_out() {
  // A keyring that cannot be read ends the job here, with the server not told and nothing
  // forgotten.
  std::optional<std::string> session = TRY(stored_session());
  // Whatever the server answers, this device signs out.
  if (session) (void)post_json("/v1/logout", session, Json::object());
  return forget_session();
}

Result<void, std::string> delete_account() {
  // The server goes first: when it cannot be reached, the session stays and the user can try
  // again.
  TRY(delete_request("/v1/account"));
  return forget_session();
}

Result<void, std::string> remove_device(std::string_view id) {
  // The id becomes part of the request path, so "a/b" or "a?b" is refused before anything is sent.
  bool valid = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!valid) return fail(std::string("invalid device"));
  return delete_request("/v1/devices/" + std::string(id));
}

}  // namespace kesta::app

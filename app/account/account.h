// The Kesta Account on this device: the account as the server describes it and the
// page receives it, and the jobs behind the account commands (sign-in by e-mail code,
// the account view, sign-out, device removal, account deletion). Being signed in is a
// session in the credential store, nothing else; none of these jobs touches the
// library or takes a lock of the program.
//
// Every job blocks: run it on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/server_client.h"
#include "core/json/json_decode.h"

namespace kesta::app {

struct Device {
  std::string id;
  std::string name;
  std::int64_t seen = 0;  // seconds since 1970, as the server gives it
  bool current = false;   // this device
};

struct Account {
  std::string email;
  std::vector<Device> devices;  // in the server's order
};

CoreResult<void> decode(JsonValue value, Device& out);
CoreResult<void> decode(JsonValue value, Account& out);

// Compact JSON for the page: {"email":…,"devices":[{"id","name","seen","current"}…]};
// no account is null.
std::string account_json(const std::optional<Account>& account);

// The name this device signs in under: COMPUTERNAME (even when empty), else HOSTNAME,
// else the host name of the system; an empty or missing one gives "windows".
std::string device_name(const EnvLookup& env);

// What the account box shows: signed out (no account), a session kept in a locked
// keyring and not read (`keyring_locked`), or the signed-in account.
struct AccountState {
  bool keyring_locked = false;
  std::optional<Account> account;
};

// {"keyring":"locked"} for a locked keyring, else as account_json.
std::string account_state_json(const AccountState& state);

// The account of the stored session; none (and nothing sent) when signed out. The
// session is looked at without a prompt unless `unlock`, the user's own step: then a
// locked keyring is asked to open once. A session left locked (a refused prompt
// included) answers `keyring_locked`, with nothing sent, deleted or stored.
Result<AccountState, std::string> fetch_account(bool unlock = false);

// Asks the server to mail a sign-in code to the address.
Result<void, std::string> send_login_code(std::string_view email, std::string_view language);
// Signs in with the code: stores the session the server gives, then fetches the account.
Result<std::optional<Account>, std::string> verify_login(std::string_view email, std::string_view code);
// Tells the server this device signs out (its answer is dropped) and forgets the session.
Result<void, std::string> log_out();
// Deletes the account on the server, then forgets the session here.
Result<void, std::string> delete_account();
// Signs another device out of the account; ids are ASCII letters, digits, "-" and "_".
Result<void, std::string> remove_device(std::string_view id);

}  // namespace kesta::app

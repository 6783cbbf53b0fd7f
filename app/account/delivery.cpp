#include "app/account/delivery.h"

#include <system_error>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "core/ereader/kindle_addresses.h"
#include "core/files/read_file.h"
#include "core/json/json_decode.h"
#include "core/text/ascii.h"
#include "core/text/percent_escapes.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta::app {
namespace {

// The service reads a file name with every byte but ASCII letters and digits escaped,
// the full stop and hyphen included.
bool name_char(unsigned char c) { return is_ascii_alnum(static_cast<char>(c)); }

// The headers the service reads on every request: the token, then the session when
// one is signed in.
Result<std::vector<std::pair<std::string, std::string>>, std::string> service_headers(
    std::optional<std::string>& session) {
  session = TRY(stored_session());
  std::string token = TRY(delivery_token());
  return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}};
}

Result<Json, std::string> exchange(const HttpRequest& request) {
  auto reply = send_for_text(request);
  if (!reply.ok()) return fail(unreachable_message(reply.error()));
  return logged_out_rule(decode_reply(*reply));
}

}  // namespace

Result<void, std::string> send_by_server(const std::vector<std::string>& addresses, const std::filesystem::path& file,
                                         bool test) {
  if (auto refused = check_kindle_addresses(addresses)) return fail(std::move(*refused));
  std::optional<std::string> session;
  auto headers = TRY(service_headers(session));
  std::string name = file.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return fail(std::string("the book has no usable file name"));
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return fail(io_error(error).text);
  if (size > kServiceDeliveryLimit) return fail(server_error_message("too_large"));
  auto bytes = read_whole_file(file);
  if (!bytes.ok()) return fail(std::move(bytes).error().text);

  std::string to;
  for (const std::string& address : addresses) to += (to.empty() ? "" : ",") + address;
  headers.emplace_back("Content-Type", "application/octet-stream");
  headers.emplace_back("X-Kesta-To", std::move(to));
  headers.emplace_back("X-Kesta-Name", percent_encode(name, name_char));
  if (session) headers.emplace_back("X-Kesta-Session", *session);
  if (test) headers.emplace_back("X-Kesta-Test", "yes");
  TRY(exchange(HttpRequest{"POST", "/v1/send", std::move(headers), std::move(bytes).value(), kApiTimeout}));
  return {};
}

// Found by argument-dependent lookup from decode_json_text, so not in the anonymous namespace.
CoreResult<void> decode(JsonValue value, Delivery& out) {
  return RecordReader("Delivery").required("sender", out.sender).read(value);
}

namespace {

Result<Delivery, std::string> ask_sender(std::vector<std::pair<std::string, std::string>> headers,
                                         const std::optional<std::string>& session) {
  if (session) headers.emplace_back("X-Kesta-Session", *session);
  Json reply = TRY(exchange(HttpRequest{"GET", "/v1/sender", std::move(headers), std::nullopt, kApiTimeout}));
  auto delivery = decode_json_text<Delivery>(write_json(reply));
  if (!delivery.ok()) return fail(nonsense_sentence(delivery.error().text));
  return std::move(delivery).value();
}

}  // namespace

Result<Delivery, std::string> fetch_delivery_status() {
  std::optional<std::string> session;
  auto headers = TRY(service_headers(session));
  return ask_sender(std::move(headers), session);
}

Result<std::optional<Delivery>, std::string> fetch_known_delivery_status() {
  std::optional<std::string> token = TRY(known_delivery_token());
  if (!token) return std::optional<Delivery>();
  // A session kept where the token is read is sent too; one behind a locked keyring is
  // left out rather than asked for: the sender is the device's, not the account's.
  std::optional<std::string> session = known_session();
  Delivery delivery = TRY(ask_sender({{"Authorization", "Bearer " + *token}}, session));
  return std::optional<Delivery>(std::move(delivery));
}

}  // namespace kesta::app

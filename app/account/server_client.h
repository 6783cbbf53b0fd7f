// The client of Kesta's server: every exchange with the maker's API goes through here.
// One request per connection (libcurl, a new handle each time), the certificate and
// host name checked, no redirect followed, the proxy chosen from the environment by
// our own rule (libcurl never looks itself), and every reply turned into a JSON value
// or one finished English sentence. A request that got no reply is told by a sentence of
// the program's own for its kind (no such name, refused, timed out, a certificate not
// trusted, any other), chosen by libcurl's error code; libcurl's own text, English
// whatever the desktop speaks, goes to standard error only. Also the refusal table and the logged-out rule: a
// refusal that says the session is no longer valid makes the device forget it.
//
// Every request blocks its thread: call from the blocking pool only. Nothing is shared
// between requests; any number may run at once.
//
// Tests point the client at a stand-in server with KESTA_SERVER (its https:// base
// address) and KESTA_SERVER_CA (the PEM file that signed its certificate).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/result.h"
#include "core/json/json.h"

namespace kesta::app {

inline constexpr std::string_view kLoggedOutSentence = "You have been logged out. Log in again in the settings.";
// The most of a reply body read as text; a longer one counts as empty.
inline constexpr std::size_t kReplyTextLimit = 10'485'760;
inline constexpr std::chrono::seconds kApiTimeout{300};
inline constexpr std::chrono::seconds kFileTimeout{2700};

// "https://" and the API host, no trailing "/". Also the user of the session's entry in
// the credential store.
std::string api_base();

// ---- proxy ------------------------------------------------------------------------
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // comma-separated hosts reached without the proxy
  bool operator==(const ProxyChoice&) const = default;
};
// Whether the client can use the text as a proxy address: an optional scheme (http,
// https, socks4, socks4a, socks5, socks5h) and "://", a host, an optional numeric port,
// an optional "/".
bool readable_proxy_address(std::string_view text);
// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy
// that is set and readable; NO_PROXY, else no_proxy.
ProxyChoice choose_proxy(const EnvLookup& env);

// ---- one request -----------------------------------------------------------------
// Why a request got no reply, or why its reply broke off.
enum class Unreached {
  no_such_name,  // the server's name could not be resolved
  refused,       // the server's host refused the connection
  timed_out,     // the connection or the exchange ran past its time
  untrusted,     // the server's certificate is not signed by a trusted authority (or names another host)
  other,         // anything else: a proxy, a connection cut, a refused header, ...
};

struct HttpRequest {
  std::string method;                                        // GET, POST, PUT, DELETE
  std::string path;                                          // begins with "/v1/"
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // sent with its length
  std::chrono::milliseconds timeout = kApiTimeout;           // the whole exchange
  // A body read piece by piece while it is sent (a file), in place of `body`: `read`
  // fills at most the given number of bytes and answers how many it gave (0 at the
  // end), or none to abort the transfer. Exactly `size` bytes are sent.
  struct Source {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(char* into, std::size_t most)> read;
  };
  std::optional<Source> source;
};

// The header whose value holds a control character (CR, LF, NUL, ...), if any: such a
// request is refused before anything is sent.
std::optional<std::string> refused_header(const HttpRequest& request);

// Takes each piece of the body in turn, with the reply's status; answers false to stop
// (the body then counts as not read to its end).
using BodySink = std::function<bool(std::uint16_t status, std::string_view piece)>;

struct HttpReply {
  std::uint16_t status = 0;
  bool body_complete = false;               // read to its end without a failure or a stop
  Unreached body_error = Unreached::other;  // why the body broke off, when it did
};

// Sends one request. A failure before the status line and headers are in (connecting,
// name lookup, proxy, TLS, time-out, a refused header) is its kind; the client's own
// description of it is written to standard error.
Result<HttpReply, Unreached> send_request(const HttpRequest& request, const BodySink& sink);
// The same exchange with a whole https:// address in place of the API base and
// request.path (the updater reaches the download host this way).
Result<HttpReply, Unreached> send_https(const std::string& url, const HttpRequest& request, const BodySink& sink);

struct TextReply {
  std::uint16_t status = 0;
  std::string text;  // the body as UTF-8 text; empty when too long, not UTF-8 or broken off
};
// Sends one request and reads its reply text.
Result<TextReply, Unreached> send_for_text(const HttpRequest& request);

// ---- replies ---------------------------------------------------------------------
// The code of a refusal body ({"error": code} or [code]); none when missing or null.
CoreResult<std::optional<std::string>> parse_refused(std::string_view text);
// The sentence of a refusal code; "Kesta's server did not accept this ({})." for others.
std::string server_error_message(std::string_view code);
// The program's sentence for a request that got no reply, by its kind.
std::string unreachable_message(Unreached kind);
// The sentence of an answer that arrived but makes no sense (not JSON, a field missing or
// of the wrong kind): the page can only translate whole sentences of the program's own.
inline constexpr std::string_view kNonsenseSentence =
    "Kesta's server gave an answer that makes no sense. Try again later.";
// kNonsenseSentence, with what was wrong with the answer (a decoder's text, a field's
// name) written to standard error.
std::string nonsense_sentence(std::string_view detail);
// The sentence of a reply whose status is not 200: its code, or the status number.
std::string refusal_sentence(const TextReply& reply);
// Status 200: the text as one JSON value; any other status: the refusal's sentence.
Result<Json, std::string> decode_reply(const TextReply& reply);

// The logged-out rule: when the outcome is the logged-out sentence, the stored session
// is forgotten; when that fails, its sentence takes the place of the first one.
template <class T>
Result<T, std::string> logged_out_rule(Result<T, std::string> outcome);
std::string logged_out_rule_sentence(std::string sentence);

// ---- the API calls -----------------------------------------------------------------
// POST of a JSON body (compact), with X-Kesta-Session only when a session is given.
Result<Json, std::string> post_json(std::string_view path, const std::optional<std::string>& session, const Json& body);
// DELETE for the stored session; without one, the logged-out sentence and nothing sent.
Result<void, std::string> delete_request(std::string_view path);

template <class T>
Result<T, std::string> logged_out_rule(Result<T, std::string> outcome) {
  if (outcome.ok()) return outcome;
  return fail(logged_out_rule_sentence(std::move(outcome).error()));
}

}  // namespace kesta::app

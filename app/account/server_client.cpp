/*
 * Carries requests to the server over HTTPS with libcurl and turns what comes back into JSON or
 * one sentence for the user. post_json and delete_request build a request, send_for_text collects
 * the reply through send_request and send_https, and decode_reply sorts success from refusal. A
 * request without a usable reply ends as an Unreached kind, worded by unreachable_message; a
 * refusal goes through the table in server_error_message. The logged-out sentence is also a
 * signal: when it appears, the stored session is deleted. Each request has its own curl handle, so
 * calls share only libcurl's global set-up.
 */
#include "app/account/server_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/account/credentials.h"
#include "app/account/trust_store.h"
#include "core/json/json_decode.h"
#include "core/text/utf8.h"

namespace kesta::app {
namespace {

constexpr std::string_view kDefaultBase = "https://api.kesta.app";
constexpr long kConnectSeconds = 20;

// Keeps an unset variable (none) apart from one set to nothing (an empty string). The name is
// copied because getenv needs a terminated string and a string_view promises none.
std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not negative and do not count as
// below 0x20. Tab, CR and LF do count.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void init_curl_once() {
  static std::once_flag once;
  // Requests may start on several threads at once; call_once makes the others wait until the
  // global set-up is finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer learns through libcurl's callbacks.
struct Exchange {
  // The callbacks ask this handle for the status so far. Handle, sink and this struct must all
  // outlive curl_easy_perform.
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  bool headers_done = false;  // the final status line and its headers are in
  bool stopped = false;       // the sink asked to stop
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // libcurl passes one header line per call, and the blank line closes the block. Only then is the
  // status one the caller may be given.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx reply is followed by the real one.
    if (status >= 200) exchange->headers_done = true;
  }
  // Any other number than the bytes received would make libcurl end the transfer.
  return size * count;
}

std::size_t on_upload(char* data, std::size_t size, std::size_t count, void* user) {
  const auto* source = static_cast<const HttpRequest::Source*>(user);
  // Zero bytes tell libcurl the body has ended; none means the source failed, and the abort keeps
  // a shortened body from passing as whole.
  std::optional<std::size_t> given = source->read(data, size * count);
  return given ? *given : CURL_READFUNC_ABORT;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  long status = 0;
  curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  // The sink gets the status with every piece, so it can treat the body of a refusal differently
  // from that of a success.
  if (!(*exchange->sink)(static_cast<std::uint16_t>(status), std::string_view(data, size * count))) {
    exchange->stopped = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  // libcurl copies the line, so a temporary string will do. The list itself is not copied and must
  // last until the transfer ends.
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The kind of a failed transfer, by libcurl's code and, for a connection that failed, the
// system's error number. A proxy that refused is not the server refusing.
Unreached unreached_of(CURLcode code, long os_error, bool through_proxy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Unreached::no_such_name;
    case CURLE_COULDNT_CONNECT:
      // With a proxy in use the refused connection was the one to the proxy, so blaming the server
      // would mislead the user.
      return os_error == ECONNREFUSED && !through_proxy ? Unreached::refused : Unreached::other;
    case CURLE_OPERATION_TIMEDOUT:
      return Unreached::timed_out;
    case CURLE_PEER_FAILED_VERIFICATION:
      return Unreached::untrusted;
    default:
      return Unreached::other;
  }
}

// The client's own text of a failure, for whoever reads why a request failed; never the
// page's (it is English whatever the desktop speaks).
void tell_standard_error(const std::string& url, std::string_view description) {
  // The description need not be terminated, so its length goes along as the precision.
  std::fprintf(stderr, "a request to %s failed: %.*s\n", url.c_str(), static_cast<int>(description.size()),
               description.data());
}

struct Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

std::string api_base() {
  if (auto configured = env_value("KESTA_SERVER"); configured && configured->starts_with("https://")) {
    std::string base = *configured;
    while (base.size() > 8 && base.back() == '/') base.pop_back();
    return base;
  }
  return std::string(kDefaultBase);
}

EnvLookup process_environment() { return env_value; }

bool readable_proxy_address(std::string_view text) {
  std::string_view rest = text;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    std::string scheme(rest.substr(0, scheme_end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view known[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(known), std::end(known), scheme) == std::end(known)) return false;
    rest.remove_prefix(scheme_end + 3);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The last "@" counts, so a password that holds one itself is still cut off whole.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);  // user:password@
  std::string_view host = rest;
  std::string_view port;
  // An IPv6 address has colons of its own, so it is read only in brackets. Without them "::1"
  // splits at its first colon, leaves an empty host and is refused.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (is_control(c) || c == ' ' || c == '/' || c == '?' || c == '#') return false;
  }
  // At most five digits reach std::stoi, so it cannot overflow or throw: 99999 still fits an int
  // and then fails the range check.
  if (port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

ProxyChoice choose_proxy(const EnvLookup& env) {
  ProxyChoice choice;
  for (std::string_view name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto value = env(name);
    // A value that is empty or cannot be read is passed over and the next name is tried, so one
    // bad variable does not hide a good one.
    if (value && readable_proxy_address(*value)) {
      choice.proxy = *value;
      break;
    }
  }
  // NO_PROXY wins even when set but empty; no_proxy counts only when the other is unset.
  if (auto no_proxy = env("NO_PROXY")) {
    choice.no_proxy = *no_proxy;
  } else if (auto lower = env("no_proxy")) {
    choice.no_proxy = *lower;
  }
  return choice;
}

// A line break inside a value would start a new header line in the request. The answer is the
// header's name, not its value, because the caller prints it and the value may be a session.
std::optional<std::string> refused_header(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (std::any_of(value.begin(), value.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
      return name;
  }
  return std::nullopt;
}

Result<HttpReply, Unreached> send_request(const HttpRequest& request, const BodySink& sink) {
  return send_https(api_base() + request.path, request, sink);
}

// Runs one transfer from start to end on the calling thread. It fails when no final reply header
// came in; once one has, it gives a reply even if the body broke off, and body_complete tells the
// two apart.
Result<HttpReply, Unreached> send_https(const std::string& url, const HttpRequest& request, const BodySink& sink) {
  if (auto header = refused_header(request)) {
    tell_standard_error(url, "the value of the header " + *header + " holds a control character");
    return fail(Unreached::other);
  }
  init_curl_once();
  Handle handle;
  if (handle.curl == nullptr) {
    tell_standard_error(url, "the HTTP client could not be made");
    return fail(Unreached::other);
  }
  CURL* curl = handle.curl;

  ProxyChoice proxy = choose_proxy(process_environment());
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange exchange{curl, &sink};
  HeaderList headers;
  // For libcurl "Name:" means removing a header, while "Name;" sends it with an empty value.
  for (const auto& [name, value] : request.headers) headers.add(value.empty() ? name + ";" : name + ": " + value);
  headers.add("Expect:");  // the body goes at once, without waiting for a 100 reply

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Never CURLOPT_VERBOSE: it would print the session header.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  // Without this, libcurl may use signals for time-outs, which does not go with requests on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is handed back as a plain status, so the session header does not follow it to
  // another address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate carry the server's name; a valid certificate for
  // another host fails.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::optional<std::string> ca = env_value("KESTA_SERVER_CA");
  // An empty variable counts as unset, or an empty path would be taken for a certificate file.
  if (ca && ca->empty()) ca.reset();
  if (!use_trusted_store(curl, ca) && ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
  // Set both always, so libcurl never reads the proxy variables by its own rule.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // This limit covers the whole transfer, connecting included, so a short one can run out before
  // the 20 seconds for connecting do.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kesta");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (request.body) {
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      // Replaces only the method word; the options below still make libcurl send a body as it does
      // for POST.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // The size is given outright, so libcurl does not look for a terminating zero and binary
    // bodies pass whole. The data is not copied: request must stay unchanged until the transfer
    // ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.source) {
    // An upload is a PUT unless another method word is set. The body is drawn piece by piece
    // through on_upload, so a large file need not lie in memory.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source->size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_upload);
    // libcurl takes a plain void pointer; on_upload turns it back to const, so the source is not
    // changed through it.
    curl_easy_setopt(curl, CURLOPT_READDATA, const_cast<HttpRequest::Source*>(&*request.source));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  Unreached kind = Unreached::other;
  if (code != CURLE_OK) {
    long os_error = 0;
    // The system's error number lets unreached_of tell a refused connection from other failures to
    // connect.
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
    kind = unreached_of(code, os_error, !proxy.proxy.empty());
    // A transfer the sink stopped is the caller's own doing, and it says why.
    if (!exchange.stopped) tell_standard_error(url, error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  // If the connection breaks halfway through the body of a 200, the headers are in: the caller
  // gets status 200 with body_complete false and the kind in body_error, not a failure.
  if (code != CURLE_OK && !exchange.headers_done) return fail(kind);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  HttpReply reply;
  // Clamped before narrowing, so a number out of range cannot wrap round into a believable status.
  reply.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  reply.body_complete = code == CURLE_OK && !exchange.stopped;
  if (!reply.body_complete) reply.body_error = kind;
  return reply;
}

// Gathers a whole reply in memory. A body that is too long, broken off or not UTF-8 leaves the
// text empty but keeps the status, so a refusal is still reported as one.
Result<TextReply, Unreached> send_for_text(const HttpRequest& request) {
  std::string body;
  bool too_long = false;
  BodySink sink = [&](std::uint16_t, std::string_view piece) {
    // Checked before appending, so the body never grows past the limit; a reply of exactly
    // kReplyTextLimit bytes still passes.
    if (body.size() + piece.size() > kReplyTextLimit) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  HttpReply reply = TRY(send_request(request, sink));
  TextReply text{reply.status, {}};
  if (reply.body_complete && !too_long && is_valid_utf8(body)) text.text = std::move(body);
  return text;
}

namespace {

struct Refused {
  std::optional<std::string> error;
};

// Refused and this function share the unnamed namespace, where argument-dependent lookup finds it.
// The field is optional, so an object without "error" decodes to none.
CoreResult<void> decode(JsonValue value, Refused& out) {
  return RecordReader("Refused").optional("error", out.error).read(value);
}

}  // namespace

CoreResult<std::optional<std::string>> parse_refused(std::string_view text) {
  Refused refused = TRY(decode_json_text<Refused>(text));
  return std::move(refused.error);
}

// Codes are matched exactly. An unknown one is shown in brackets, so a code new to the server
// still gives a sentence. The entry for "session" must stay kLoggedOutSentence itself, since
// logged_out_rule_sentence recognises it by its text.
std::string server_error_message(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"clock", "This computer's clock is wrong. Correct the date and time, and sync continues."},
      {"code", "That is not the code. Check the newest email from Kesta."},
      {"code_expired", "That code no longer works. Ask for a new one."},
      {"daily_limit", "That is the most for one day. Try again tomorrow."},
      {"damaged", "The file was damaged on its way. Try again"},
      {"email", "That does not look like an email address."},
      {"file_missing", "This file is not in your Kesta Account yet. Open Kesta on the device that has it."},
      {"full",
       "Kesta's email has reached its limit for today. Try again tomorrow, or choose another way to send books in the "
       "Kindle settings."},
      {"mail", "The email could not be sent. Check the address, or try again in a while."},
      {"new_library", "The library in your Kesta Account was deleted."},
      {"not_invited", "This is Kesta's test server, and it does not know that address."},
      {"other_account", "This library is synced with another Kesta Account."},
      {"session", kLoggedOutSentence},
      {"storage_full", "Your 10 GB are full. The newest files stay on this device only."},
      {"sync_too_large", "Your library is too large to sync."},
      {"too_large", "is larger than 28 MB, the most Kesta can deliver. Amazon's app takes larger books."},
  };
  for (const auto& [known, sentence] : table) {
    if (known == code) return std::string(sentence);
  }
  return "Kesta's server did not accept this (" + std::string(code) + ").";
}

std::string unreachable_message(Unreached kind) {
  switch (kind) {
    case Unreached::no_such_name:
      return "Kesta's server could not be found. Check your internet connection and try again.";
    case Unreached::refused:
      return "Kesta's server refused the connection. Try again in a while.";
    case Unreached::timed_out:
      return "Kesta's server did not answer in time. Check your internet connection and try again.";
    case Unreached::untrusted:
      return "Kesta's server could not prove who it is: its certificate is not trusted. If your network asks you to "
             "sign in first, do so and try again.";
    case Unreached::other:
      break;
  }
  return "Kesta's server could not be reached. Check your internet connection and try again.";
}

// The detail goes to standard error for whoever looks into it; the user gets the fixed sentence.
std::string nonsense_sentence(std::string_view detail) {
  std::fprintf(stderr, "an answer of Kesta's server makes no sense: %.*s\n", static_cast<int>(detail.size()),
               detail.data());
  return std::string(kNonsenseSentence);
}

// A reply without a readable code falls back on its status: a 502 with an HTML page gives "Kesta's
// server did not accept this (502)."
std::string refusal_sentence(const TextReply& reply) {
  auto code = parse_refused(reply.text);
  if (code.ok() && code.value()) return server_error_message(*code.value());
  return server_error_message(std::to_string(reply.status));
}

Result<Json, std::string> decode_reply(const TextReply& reply) {
  // Only 200 is success; even another 2xx status is worded as a refusal.
  if (reply.status != 200) return fail(refusal_sentence(reply));
  auto value = read_json(reply.text);
  if (!value.ok()) return fail(nonsense_sentence(value.error().text));
  return std::move(value).value();
}

// Passes other sentences through untouched. For the logged-out one it deletes the stored session
// first, so the device does not go on offering a session the server has dropped. If the keyring
// fails at that, its sentence is returned instead, because the session may still be there.
std::string logged_out_rule_sentence(std::string sentence) {
  if (sentence != kLoggedOutSentence) return sentence;
  auto forgotten = forget_session();
  if (!forgotten.ok()) return std::move(forgotten).error();
  return sentence;
}

Result<Json, std::string> post_json(std::string_view path, const std::optional<std::string>& session,
                                    const Json& body) {
  HttpRequest request{"POST", std::string(path), {{"Content-Type", "application/json"}}, write_json(body)};
  // The session is the caller's to give: sign-in passes none, as it has none yet.
  if (session) request.headers.emplace_back("X-Kesta-Session", *session);
  auto reply = send_for_text(request);
  if (!reply.ok()) return fail(unreachable_message(reply.error()));
  return logged_out_rule(decode_reply(*reply));
}

Result<void, std::string> delete_request(std::string_view path) {
  std::optional<std::string> session = TRY(stored_session());
  // Without a session nothing is sent, and the user reads the same sentence as after the server's
  // own refusal.
  if (!session) return fail(std::string(kLoggedOutSentence));
  HttpRequest request{"DELETE", std::string(path), {{"X-Kesta-Session", *session}}, std::nullopt};
  auto reply = send_for_text(request);
  if (!reply.ok()) return fail(unreachable_message(reply.error()));
  // The decoded value is dropped, but decoding still matters: a 200 whose text is not JSON counts
  // as a failure, and delete_account then keeps the session.
  auto decoded = decode_reply(*reply);
  if (!decoded.ok()) return fail(logged_out_rule_sentence(std::move(decoded).error()));
  return {};
}

}  // namespace kesta::app

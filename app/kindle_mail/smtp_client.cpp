/*
 * Runs each SMTP exchange through a libcurl handle of its own. smtp_login_test and smtp_send both
 * call exchange, which checks the host, sets the connection, TLS and login options, lets the
 * caller's lambda add the rest and then performs the transfer. Meanwhile libcurl calls
 * on_reply_line to collect replies and, when sending, on_read to fetch the message. failure_of
 * turns a failed transfer into an SmtpFailure, from which smtp_error_message makes the sentence to
 * show.
 */
#include "app/kindle_mail/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kesta::app {
namespace {

constexpr std::uint16_t kImplicitTlsPort = 465;

// call_once makes concurrent first callers wait until libcurl's global setup is finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the server said, line by line, through libcurl's header callback (libcurl hands
// every reply line of a mail exchange there).
struct Replies {
  std::string last_line;
  // Kept apart from last_line because later replies overwrite that.
  bool logged_in = false;  // a 235 reply was seen
};

// The data has no terminating zero, so its length comes from size * count. The same number must be
// returned, even for ignored lines, or libcurl aborts the transfer.
std::size_t on_reply_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* replies = static_cast<Replies*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only lines that open with three digits count as replies, so other lines leave last_line as it
  // was.
  if (line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    replies->last_line = std::string(line);
    if (line.starts_with("235")) replies->logged_in = true;
  }
  return size * count;
}

// A reading position in the message. The bytes are not owned and must outlive the transfer.
struct Upload {
  std::string_view bytes;
  std::size_t at = 0;
};

// Hands over as much as fits and returns 0 at the end, which tells libcurl the upload is complete.
// With room for 65536 bytes, a message of 100000 goes out as 65536, then 34464, then 0.
std::size_t on_read(char* out, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->bytes.size() - upload->at);
  std::memcpy(out, upload->bytes.data() + upload->at, n);
  upload->at += n;
  return n;
}

// Owns the curl handle and the recipient list, so every return from exchange frees both. libcurl
// does not copy the list, which therefore has to live until the transfer ends. Pass it by
// reference: a copy would free both twice.
struct Handle {
  CURL* curl = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~Handle() {
    curl_slist_free_all(recipients);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// Host names and IPv4 addresses: letters, digits, "-", "_" and "."; IPv6 addresses:
// hex digits, ":" and ".". Anything else could change what the address of the
// connection means, so it is refused before the client sees it.
bool usable_host(std::string_view host) {
  // all_of is true for an empty range, so the empty name needs its own test.
  if (host.empty()) return false;
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  };
  // A colon switches to the IPv6 characters: "::1" passes, while "mail.example.com:25" fails at
  // its "m", so a port cannot be slipped in with the host.
  if (host.find(':') != std::string_view::npos) {
    return std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), name_char);
}

std::string server_url(const SmtpServer& server) {
  std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  std::string scheme = server.implicit_tls ? "smtps://" : "smtp://";
  return scheme + host + ":" + std::to_string(server.port);
}

SmtpFailure failure_of(CURL* curl, CURLcode code, const char* error_text, const Replies& replies) {
  SmtpFailure failure{curl_easy_strerror(code), std::nullopt, std::nullopt};
  // The last reply code libcurl saw; the reply lines themselves reach the callback only
  // up to the login, so a refusal of the sender or a recipient is known by its code.
  long last_code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last_code);
  // Codes outside 400 to 599 are not refusals: if the connection drops after a 250, reply_code
  // stays empty.
  if (last_code >= 400 && last_code <= 599) failure.reply_code = static_cast<int>(last_code);
  // The collected line is used only if it belongs to this code. With code 550 and a last line of
  // "235 ok", libcurl's own error text is taken instead, unless it is empty or merely repeats the
  // description.
  if (failure.reply_code && replies.last_line.starts_with(std::to_string(*failure.reply_code))) {
    failure.cause = replies.last_line;
  } else if (error_text[0] != '\0' && failure.description != error_text) {
    failure.cause = std::string(error_text);
  }
  return failure;
}

// Runs one exchange: the connection, TLS, greeting and login, then what `configure`
// adds (a message to send, or nothing for the login test).
template <class Configure>
Result<Replies, SmtpFailure> exchange(const SmtpServer& server, Configure&& configure) {
  if (!usable_host(server.host))
    return fail(SmtpFailure{"the mail server's name is not a host name", std::nullopt, std::nullopt});
  // Must precede Handle, whose construction already calls curl_easy_init.
  init_curl_once();
  Handle handle;
  if (handle.curl == nullptr) return fail(SmtpFailure{"the mail client could not be made", std::nullopt, std::nullopt});
  CURL* curl = handle.curl;
  char error_text[CURL_ERROR_SIZE] = {};
  Replies replies;
  std::string url = server_url(server);
  bool local = is_local_mail_host(server.host);

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Never CURLOPT_VERBOSE: the trace would carry the password.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL fails the exchange when STARTTLS is not possible; CURLUSESSL_TRY would carry on
  // in plain text.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, local ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, local ? 0L : 2L);
  // Mail goes straight to the server, whatever proxy the environment names.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_USERNAME, server.username.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_reply_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replies);
  // Runs after the common options, so the caller's settings win, and gets the whole Handle so that
  // it can store the recipient list there.
  configure(handle);

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) return fail(failure_of(curl, code, error_text, replies));
  return replies;
}

}  // namespace

SmtpServer smtp_server(std::string host, std::uint16_t port, std::string username, std::string password) {
  return SmtpServer{std::move(host), port, std::move(username), std::move(password), port == kImplicitTlsPort};
}

bool is_local_mail_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

Result<void, SmtpFailure> smtp_login_test(const SmtpServer& server) {
  Replies replies = TRY(exchange(server, [](Handle& handle) {
    // Without an upload libcurl sends a single command after the login. NOOP changes nothing on
    // the server, so the test sends no mail.
    curl_easy_setopt(handle.curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(handle.curl, CURLOPT_NOBODY, 1L);
  }));
  if (!replies.logged_in)
    return fail(SmtpFailure{"the mail server did not ask for a login, so the password could not be checked",
                            std::nullopt, std::nullopt});
  return {};
}

Result<void, SmtpFailure> smtp_send(const SmtpServer& server, std::string_view from,
                                    const std::vector<std::string>& recipients, std::string_view message) {
  // sender and upload live in this frame because the lambda and libcurl refer to them until
  // exchange returns.
  std::string sender = "<" + std::string(from) + ">";
  Upload upload{message};
  TRY(exchange(server, [&](Handle& handle) {
    for (const std::string& to : recipients)
      handle.recipients = curl_slist_append(handle.recipients, ("<" + to + ">").c_str());
    curl_easy_setopt(handle.curl, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_MAIL_RCPT, handle.recipients);
    curl_easy_setopt(handle.curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(handle.curl, CURLOPT_READDATA, &upload);
    // Knowing the size, libcurl can announce it to servers that support the SIZE extension, which
    // may then refuse a message that is too large before it is transferred.
    curl_easy_setopt(handle.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  }));
  return {};
}

std::string smtp_error_message(const SmtpFailure& failure) {
  // These codes concern the login; others, such as 550 for a refused recipient, get the general
  // sentence below.
  if (failure.reply_code && (*failure.reply_code == 530 || *failure.reply_code == 534 || *failure.reply_code == 535)) {
    return "The mail server did not accept the user name or password. Gmail, iCloud and Yahoo need an app password, "
           "not your normal one. (" +
           failure.description + (failure.cause ? ": " + *failure.cause : "") + ")";
  }
  if (failure.cause) return "The mail server could not be used: " + failure.description + ": " + *failure.cause;
  return "The mail server could not be used: " + failure.description;
}

}  // namespace kesta::app

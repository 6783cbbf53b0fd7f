// The custom schemes of the GTK host: the page's own (kesta://localhost/, answered from
// the embedded files with the content security policy) and the schemes answered on the
// blocking pool (asset, book). Every scheme is registered secure and CORS-enabled.
// Scheme callbacks run on the main thread; blocking answers are made on a pool thread
// and finished back on the main loop.
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/gtk/gtk_host.h"
#include "core/text/ascii.h"

namespace kesta::platform::gtk {

namespace {

// The SHA-256 sources ('sha256-…') of the inline scripts of an HTML page, so that the
// policy lets exactly those run. External scripts are covered by 'self'.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::string folded = ascii_lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string_view tag(folded.data() + at, tag_end - at);
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                    tag.find("\nsrc=") != std::string_view::npos;
    if (!external) {
      std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
      GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
      g_checksum_update(checksum, reinterpret_cast<const guchar*>(body.data()), static_cast<gssize>(body.size()));
      guint8 digest[32];
      gsize length = sizeof digest;
      g_checksum_get_digest(checksum, digest, &length);
      g_checksum_free(checksum);
      gchar* encoded = g_base64_encode(digest, length);
      hashes.push_back(std::string("'sha256-") + encoded + "'");
      g_free(encoded);
    }
    at = close;
  }
  return hashes;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* body,
            const std::vector<std::pair<std::string, std::string>>& headers, bool cors) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // With headers of its own the response must carry Content-Type among them too, or the
  // page sees none.
  SoupMessageHeaders* all = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(all, "Content-Type", content_type.c_str());
  if (cors) soup_message_headers_replace(all, "Access-Control-Allow-Origin", "*");
  for (const auto& [name, value] : headers) soup_message_headers_replace(all, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, all);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A response body that owns its text: no copy of a long answer is made. What the answer
// keeps goes with the text, once the web view has let go of it.
GBytes* owned_bytes(std::string text, std::shared_ptr<const void> keep = nullptr) {
  struct Owned {
    std::string text;
    std::shared_ptr<const void> keep;
  };
  auto* owned = new Owned{std::move(text), std::move(keep)};
  return g_bytes_new_with_free_func(
      owned->text.data(), owned->text.size(), [](gpointer held) { delete static_cast<Owned*>(held); }, owned);
}

struct PageScheme {
  GtkWindowHost* host;
  std::string policy;
  std::vector<std::string> hashes;  // per page file, the policy with its script hashes
};

// A long answer of the command bridge, fetched once by its token. No other origin may
// read it (no cross-origin grant), and it is never cached.
void answer_handed(GtkWindowHost& host, WebKitURISchemeRequest* request, std::string_view token) {
  std::optional<std::string> bytes = host.handed_answers->take(token);
  if (!bytes) {
    static const char kGone[] = "no such answer";
    GBytes* body = g_bytes_new_static(kGone, std::strlen(kGone));
    finish(request, 404, "text/plain; charset=utf-8", body, {}, false);
    g_bytes_unref(body);
    return;
  }
  GBytes* body = owned_bytes(std::move(*bytes));
  finish(request, 200, "application/octet-stream", body, {{"Cache-Control", "no-store"}}, false);
  g_bytes_unref(body);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<PageScheme*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind(kAnswerPath, 0) == 0) {
    answer_handed(*scheme->host, request, std::string_view(path).substr(std::strlen(kAnswerPath)));
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  const auto& files = scheme->host->config.page_files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PageFile& file = files[i];
    if (file.path != path) continue;
    std::vector<std::pair<std::string, std::string>> headers;
    if (file.mime.substr(0, 9) == "text/html") headers.emplace_back("Content-Security-Policy", scheme->hashes[i]);
    GBytes* body = g_bytes_new_static(file.bytes.data(), file.bytes.size());
    finish(request, 200, std::string(file.mime), body, headers, true);
    g_bytes_unref(body);
    return;
  }
  static const char kMissing[] = "not found";
  GBytes* body = g_bytes_new_static(kMissing, std::strlen(kMissing));
  finish(request, 404, "text/plain; charset=utf-8", body, {}, true);
  g_bytes_unref(body);
}

struct BlockingScheme {
  GtkWindowHost* host;
  AnsweringSchemeHandler handler;
  bool cors;
  bool reader_only;
};

void on_blocking_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<BlockingScheme*>(data);
  // A book's resources are the reader's alone: the library's process never parses them.
  if (scheme->reader_only && !scheme->host->reader.serves(webkit_uri_scheme_request_get_web_view(request))) {
    static const char kNotHere[] = "this address is open to the reader only";
    GBytes* body = g_bytes_new_static(kNotHere, std::strlen(kNotHere));
    finish(request, 403, "text/plain; charset=utf-8", body, {}, scheme->cors);
    g_bytes_unref(body);
    return;
  }
  SchemeRequest copy;
  copy.uri = webkit_uri_scheme_request_get_uri(request);
  copy.path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  copy.method = method != nullptr ? method : "GET";
  g_object_ref(request);
  // The request is finished once, by the first answer; a handler that throws after
  // answering changes nothing.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  SchemeAnswer answer = [scheme, request, answered](SchemeResponse response) {
    if (answered->exchange(true)) return;
    invoke_on_main([scheme, request, response = std::move(response)]() mutable {
      GBytes* body = owned_bytes(std::move(response.body), std::move(response.keep));
      finish(request, response.status, response.content_type, body, response.headers, scheme->cors);
      g_bytes_unref(body);
      g_object_unref(request);
    });
  };
  auto work = [scheme, answer, copy = std::move(copy)] {
    try {
      scheme->handler(copy, answer);
    } catch (const std::exception& error) {
      answer(SchemeResponse::text(500, error.what()));
    }
  };
  if (scheme->host->config.spawn_blocking) {
    scheme->host->config.spawn_blocking(std::move(work));
  } else {
    work();
  }
}

void register_secure(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace

void GtkWindowHost::register_page_scheme() {
  auto* scheme = new PageScheme{this, config.content_security_policy, {}};
  for (const PageFile& file : config.page_files) {
    std::string policy = config.content_security_policy;
    if (file.mime.substr(0, 9) == "text/html") {
      std::vector<std::string> hashes = inline_script_hashes(file.bytes);
      if (!hashes.empty()) {
        policy += "; script-src 'self'";
        for (const std::string& hash : hashes) policy += " " + hash;
      }
    }
    scheme->hashes.push_back(std::move(policy));
  }
  webkit_web_context_register_uri_scheme(context, kPageScheme, Guarded<on_page_request>::call, scheme,
                                         [](gpointer data) { delete static_cast<PageScheme*>(data); });
  register_secure(context, kPageScheme);
}

void GtkWindowHost::register_blocking_scheme(const std::string& name, AnsweringSchemeHandler handler, bool cors,
                                             bool reader_only) {
  auto* scheme = new BlockingScheme{this, std::move(handler), cors, reader_only};
  webkit_web_context_register_uri_scheme(context, name.c_str(), Guarded<on_blocking_request>::call, scheme,
                                         [](gpointer data) { delete static_cast<BlockingScheme*>(data); });
  register_secure(context, name.c_str());
}

}  // namespace kesta::platform::gtk

// Requests and answers of the custom URL schemes the window host serves (the page's
// own, the asset facility, "book"). Plain values; any thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::platform {

struct SchemeRequest {
  std::string uri;     // "book://localhost/7/OEBPS/style.css"
  std::string path;    // "/7/OEBPS/style.css", still percent-encoded
  std::string method;  // "GET"
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  // Extra headers; the host adds Content-Type (and, for CORS-enabled schemes,
  // Access-Control-Allow-Origin) itself.
  std::vector<std::pair<std::string, std::string>> headers;

  static SchemeResponse text(int status, std::string body) {
    SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
  }
};

// Answers one request; runs on a blocking-pool thread, never on the main thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

}  // namespace kesta::platform

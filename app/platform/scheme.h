// Requests and answers of the custom URL schemes the window host serves (the page's
// own, the asset facility, "book"). Plain values; any thread.
#pragma once

#include <functional>
#include <memory>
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
  // Held until the host is done with the body (the web view has taken all of it), then
  // dropped: a share of a memory budget, say.
  std::shared_ptr<const void> keep;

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

// Takes the answer to one request; called once, from any thread but the main one.
using SchemeAnswer = std::function<void(SchemeResponse)>;
// Starts answering one request on a blocking-pool thread and calls the answer, once, then
// or later (from a job of its own): a handler that must wait for room to work in holds
// no thread meanwhile.
using AnsweringSchemeHandler = std::function<void(const SchemeRequest&, SchemeAnswer)>;

}  // namespace kesta::platform

/*
 * Starts a Python server script as a child, takes its base address and CA file from the JSON line
 * it prints, and points two environment variables at them until the object is destroyed. Those
 * variables belong to the whole process, so objects whose lifetimes overlap must end in reverse
 * order to bring the first values back. Control requests use the stored address and CA, not the
 * environment.
 */
#include "tests/support/stand_in_server.h"

#include <curl/curl.h>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kesta::test {
namespace {

// An answer may come in several pieces, so each is appended; returning less than was given would
// make curl stop the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// `had` tells an unset variable from an empty one, so restore() can remove the first and set the
// second. The value is copied because a later setenv may invalidate getenv's pointer.
void remember(const char* name, std::string& value, bool& had) {
  const char* old = std::getenv(name);
  had = old != nullptr;
  if (had) value = old;
}

void restore(const char* name, const std::string& value, bool had) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

StandInServer::StandInServer(std::string_view script_name)
    : child_(std::string(KESTA_SOURCE_DIR) + "/tests/server/" + std::string(script_name),
             {"--dir", folder_.path().string()}) {
  Json ready = Json::parse(child_.ready_line(), nullptr, false);
  if (!ready.is_object()) throw std::runtime_error("the stand-in server did not start: " + child_.ready_line());
  base_ = ready["base"].get<std::string>();
  ca_ = ready["ca"].get<std::string>();
  // The old values must be saved before setenv replaces them. All that can throw on a bad ready
  // line comes earlier, since the destructor does not run for a constructor that throws.
  remember("KESTA_SERVER", old_server_, had_server_);
  remember("KESTA_SERVER_CA", old_ca_, had_ca_);
  setenv("KESTA_SERVER", base_.c_str(), 1);
  setenv("KESTA_SERVER_CA", ca_.c_str(), 1);
}

StandInServer::~StandInServer() {
  restore("KESTA_SERVER", old_server_, had_server_);
  restore("KESTA_SERVER_CA", old_ca_, had_ca_);
}

Json StandInServer::control(std::string_view method, std::string_view path, const Json& body) const {
  CURL* curl = curl_easy_init();
  std::string url = base_ + std::string(path);
  std::string text = body.dump();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Only POST sends the body; with another method curl makes its default GET and `body` is
  // ignored.
  if (method == "POST") {
    // curl keeps this pointer without copying, so `text` must live until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // An HTTP error still counts as CURLE_OK, so the status is checked too: a 404 throws with the
  // server's answer in the message.
  if (code != CURLE_OK || status != 200) {
    throw std::runtime_error("control " + std::string(path) + " failed: " + curl_easy_strerror(code) + " " + answer);
  }
  return Json::parse(answer);
}

std::string StandInServer::code_for(std::string_view email) const {
  Json codes = control("GET", "/_control/codes");
  auto found = codes.find(std::string(email));
  // An address without a code gives an empty string, not an exception.
  return found == codes.end() ? std::string() : found->get<std::string>();
}

}  // namespace kesta::test

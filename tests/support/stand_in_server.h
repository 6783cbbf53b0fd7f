// The stand-in for Kesta's server (tests/server/kesta_server.py) as a child process of
// the test: started in a private temporary folder, reached over HTTPS on 127.0.0.1 with
// the CA it made, steered through its /_control/ requests. While the object lives,
// KESTA_SERVER and KESTA_SERVER_CA point the program's client at it. The server ends
// when the object goes (its standard input closes).
//
// One test thread uses it; control() may be called from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "tests/support/child_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {

class StandInServer {
 public:
  // Another server of tests/server/ that prints the same ready line may be started in
  // its place (release_server.py).
  explicit StandInServer(std::string_view script = "kesta_server.py");
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  const std::string& base() const { return base_; }
  const std::string& ca_file() const { return ca_; }
  // The server's own folder (release_server.py serves its www/ folder).
  const std::filesystem::path& folder() const { return folder_.path(); }

  // One control request; answers its JSON (throws on a failure: tests only).
  Json control(std::string_view method, std::string_view path, const Json& body = Json::object()) const;

  // Shortcuts for the controls most tests use.
  Json requests() const { return control("GET", "/_control/requests"); }
  void clear_requests() const { control("POST", "/_control/requests/clear"); }
  void script(const Json& reply) const { control("POST", "/_control/script", reply); }
  std::string code_for(std::string_view email) const;

 private:
  TempFolder folder_;
  ChildServer child_;
  std::string base_;
  std::string ca_;
  std::string old_server_, old_ca_;
  bool had_server_ = false, had_ca_ = false;
};

}  // namespace kesta::test

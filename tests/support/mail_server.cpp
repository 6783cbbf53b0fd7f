#include "tests/support/mail_server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/tool_run.h"

namespace kesta::test {
namespace {

std::vector<std::string> arguments(const MailServerOptions& options, const std::filesystem::path& dir) {
  std::vector<std::string> out{"--dir", dir.string(), "--user", options.user, "--password", options.password};
  if (options.no_auth) out.push_back("--no-auth");
  if (options.no_starttls) out.push_back("--no-starttls");
  for (const std::string& reply : options.replies) {
    out.push_back("--reply");
    out.push_back(reply);
  }
  return out;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

MailServer::MailServer(MailServerOptions options)
    : options_(std::move(options)),
      child_(std::string(KESTA_SOURCE_DIR) + "/tests/server/mail_server.py", arguments(options_, folder_.path())) {
  Json ready = Json::parse(child_.ready_line(), nullptr, false);
  if (!ready.is_object()) throw std::runtime_error("the mail server did not start: " + child_.ready_line());
  starttls_ = ready["starttls"].get<std::uint16_t>();
  implicit_ = ready["implicit"].get<std::uint16_t>();
}

std::vector<Json> MailServer::messages(const std::filesystem::path& out) const {
  std::vector<Json> found;
  std::filesystem::path folder = folder_.path() / "messages";
  for (int n = 1;; ++n) {
    std::filesystem::path envelope = folder / (std::to_string(n) + ".json");
    if (!std::filesystem::exists(envelope)) break;
    std::filesystem::path attachments = out / std::to_string(n);
    std::filesystem::create_directories(attachments);
    ToolRun read = run_tool(
        "/usr/bin/python3 " + kesta::test::quoted(std::string(KESTA_SOURCE_DIR) + "/tests/server/read_mail.py") + " " +
        kesta::test::quoted(folder / (std::to_string(n) + ".eml")) + " " + kesta::test::quoted(attachments));
    if (read.status != 0) throw std::runtime_error("read_mail.py failed: " + read.output);
    Json report = Json::parse(read.output);
    Json sent = Json::parse(slurp(envelope));
    report["mail_from"] = sent["mail_from"];
    report["rcpt_tos"] = sent["rcpt_tos"];
    found.push_back(std::move(report));
  }
  return found;
}

std::string MailServer::raw_message(int n) const {
  return slurp(folder_.path() / "messages" / (std::to_string(n) + ".eml"));
}

}  // namespace kesta::test

/*
 * Starts the Python mail server as a child process, learns its two ports from the JSON line it
 * prints when ready, and reads back the messages it leaves as numbered files. The temporary folder
 * joins the two sides: the child gets it as --dir, and messages() and raw_message() look in its
 * messages subfolder. Message n is a pair there, n.json with the envelope and n.eml with the raw
 * mail.
 */
#include "tests/support/mail_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The port in the address stays zero, so bind lets the kernel pick a free one and getsockname
// tells which it was; closing the socket leaves that port without a listener.
std::uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Members are initialised in the order the class declares them, so options_ and folder_ are ready
// when arguments() reads them for child_. Keep that order.
MailServer::MailServer(MailServerOptions options)
    : options_(std::move(options)),
      child_(std::string(KESTA_SOURCE_DIR) + "/tests/server/mail_server.py", arguments(options_, folder_.path())) {
  // With exceptions switched off, a line that is not JSON gives a discarded value, which is no
  // object, so the check below covers it too.
  Json ready = Json::parse(child_.ready_line(), nullptr, false);
  if (!ready.is_object()) throw std::runtime_error("the mail server did not start: " + child_.ready_line());
  starttls_ = ready["starttls"].get<std::uint16_t>();
  implicit_ = ready["implicit"].get<std::uint16_t>();
}

std::vector<Json> MailServer::messages(const std::filesystem::path& out) const {
  std::vector<Json> found;
  std::filesystem::path folder = folder_.path() / "messages";
  // The first missing envelope ends the loop: with 1.json and 2.json there and no 3.json, two
  // reports come back.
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

// The sync pass against the stand-in server on 127.0.0.1:
// - the first sync of a 10,000-book library (every book, its fields and its files' marks
//   sent in batches): rows per second and bytes sent; goal under 15 s;
// - a pass with nothing to do on a 50,000-book library that has synced once; goal under
//   250 ms. Its floor is the one request such a pass must make, timed alone in the same
//   run (a bare /v1/sync), so the ratio shows what the library's own work adds.
//   The generated books' files are not on disk, so the first sync uploads none of them:
//   the pass is timed as it stands (every pass looks again for the files it could not
//   find), then once the account holds the files (their upload marks set as the file
//   exchange sets them and sent), which is the state of a library that has synced once.
// - a pass after one edit (a star set on one book, as the command sets it) on that
//   library; goal under 250 ms for 50,000. Beside it, in the same rounds, the same floor
//   and a pass after one write of another connection (a star), which the program did not
//   make itself and therefore scans the whole library: the figure of every pass after an
//   edit before the program recorded its own edits.
// - the first pass of the same library on a second computer (third argument), and a first
//   sync that uploads every book's file, each a small file on disk (fourth argument,
//   4,000 books by default): each at a quarter, a half and the whole of its size, so
//   that the time an upload takes shows whether a step's own work grows with the
//   library. The processor time of this program is printed beside it (the stand-in
//   server, a Python program, runs apart).
// - first of all, the processor time of one request when the trusted certificates are the
//   system's whole bundle (with the stand-in server's CA added), as every request of a
//   real device trusts them, beside the floor of the same request trusting that one CA
//   alone.
// The session is held in memory for the run (the bench never touches a real keychain).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "app/shell/app_state.h"
#include "app/sync/sync_loop.h"
#include "app/sync/sync_state.h"
#include "bench/bench_library.h"
#include "bench/bench_timing.h"
#include "core/crypto/sha256.h"
#include "core/store/book_edits.h"
#include "core/sync/file_marks.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/stand_in_server.h"

namespace {

using namespace kesta;
using Clock = std::chrono::steady_clock;

using test::MemoryStore;

struct Device {
  std::filesystem::path folder = bench::make_temp_folder();
  app::AppHandle app;
  app::LibraryHandle library;

  explicit Device(int books, long long uuid_offset = 0) {
    // As the program's start-up makes them.
    std::filesystem::create_directories(folder / "books");
    std::filesystem::create_directories(folder / "covers");
    library = std::make_shared<Guarded<Library>>(std::move(open_library(folder).value()));
    app.manage(std::make_shared<app::Sync>());
    auto locked = library->lock();
    bench::insert_generated_books(**locked, {.count = books, .uuid_offset = uuid_offset});
  }
  ~Device() {
    app.release_states();
    library.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  app::SyncStatus pass() { return app::run_sync_pass(app, library); }
};

using bench::seconds_since;

std::uint64_t bytes_sent(const test::StandInServer& server) {
  std::uint64_t total = 0;
  for (const Json& request : server.requests())
    if (request.contains("size") && request["size"].is_number_unsigned()) total += request["size"].get<std::uint64_t>();
  return total;
}

}  // namespace

// Arguments (optional): the books of the first sync, of the idle pass, of the largest
// library on two computers and of the largest library whose files are uploaded: 10,000,
// 50,000, 8,000 and 4,000 by default; smaller counts show how the time grows.
int main(int argc, char** argv) {
  const int first_books = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int idle_books = argc > 2 ? std::atoi(argv[2]) : 50'000;
  const int twin_books = argc > 3 ? std::atoi(argv[3]) : 8'000;
  const int upload_books = argc > 4 ? std::atoi(argv[4]) : 4'000;
  test::StandInServer server;
  app::ScopedCredentialStore store(std::make_shared<MemoryStore>());
  auto sign_in = [&](const std::string& email) {
    Json made = server.control("POST", "/_control/device", {{"email", email}, {"name", "Bench"}});
    if (!app::store_session(made["session"].get<std::string>()).ok()) std::abort();
  };

  {
    // libcurl's own bundle with the stand-in server's CA after it.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    const std::filesystem::path bundle = std::filesystem::path(server.ca_file()).parent_path() / "bench-bundle.pem";
    {
      std::ifstream system_bundle(curl && curl->cainfo ? curl->cainfo : "/etc/ssl/certs/ca-certificates.crt");
      std::ifstream own(server.ca_file());
      std::ofstream out(bundle);
      out << system_bundle.rdbuf() << "\n" << own.rdbuf();
      if (!out) std::abort();
    }
    auto request_cpu_ms = [&](const std::string& trusted) {
      setenv("KESTA_SERVER_CA", trusted.c_str(), 1);
      constexpr int kRequests = 100;
      const double cpu_start = bench::process_cpu_seconds();
      for (int i = 0; i < kRequests; ++i) {
        auto reply = app::send_for_text(app::HttpRequest{"GET", "/v1/account", {}, std::nullopt});
        if (!reply.ok()) std::abort();
      }
      return (bench::process_cpu_seconds() - cpu_start) * 1000 / kRequests;
    };
    request_cpu_ms(server.ca_file());  // warm
    double with_bundle = request_cpu_ms(bundle.string());
    double floor = request_cpu_ms(server.ca_file());
    std::printf(
        "one request trusting the system's certificates: %.2f ms processor time; trusting one CA: %.2f ms; ratio "
        "%.2f\n",
        with_bundle, floor, with_bundle / floor);
    setenv("KESTA_SERVER_CA", server.ca_file().c_str(), 1);
  }

  {
    Device device(first_books);
    sign_in("first@example.com");
    server.clear_requests();
    Clock::time_point start = Clock::now();
    app::SyncStatus status = device.pass();
    double took = seconds_since(start);
    Json items = server.control("GET", "/_control/items?email=first@example.com");
    std::printf(
        "first sync, %d books: %.2f s (goal under 15 s for 10,000), %s, %zu field rows stored, %.0f rows/s, "
        "%.1f MB sent, %zu requests\n",
        first_books, took, write_json(app::sync_status_view(status)).c_str(), items.size(), items.size() / took,
        bytes_sent(server) / 1e6, server.requests().size());
  }

  {
    Device device(idle_books);
    sign_in("idle@example.com");
    app::SyncStatus first = device.pass();
    if (first.state != app::SyncStatus::State::Done) {
      std::printf("the first sync of %d books failed: %s\n", idle_books,
                  write_json(app::sync_status_view(first)).c_str());
      return 1;
    }
    // Ten passes, each after `edit`, beside the floor timed in the same rounds.
    auto timed_passes = [&](const std::string& what, const std::function<void(int)>& edit) {
      const int rounds = 10;
      double pass_total = 0, floor_total = 0;
      for (int i = 0; i < rounds; ++i) {
        edit(i);
        Clock::time_point start = Clock::now();
        app::SyncStatus status = device.pass();
        pass_total += seconds_since(start);
        if (status.state != app::SyncStatus::State::Done) std::abort();
        auto session = app::stored_session();
        start = Clock::now();
        auto reply = app::post_json("/v1/sync", **session,
                                    Json::parse(R"({"account":null,"items":[],"library":null,"since":1000000000})"));
        floor_total += seconds_since(start);
        if (!reply.ok()) std::abort();
      }
      double pass_ms = pass_total / rounds * 1000, floor_ms = floor_total / rounds * 1000;
      std::printf("%s, %d books: %.1f ms (goal under 250 ms for 50,000); one bare request: %.1f ms; ratio %.1f\n",
                  what.c_str(), idle_books, pass_ms, floor_ms, pass_ms / floor_ms);
    };
    auto idle_passes = [&](const char* state) { timed_passes(std::string("idle pass, ") + state, [](int) {}); };
    idle_passes("files not on disk");
    {
      auto locked = device.library->lock();
      std::vector<std::string> held;
      auto rows = (**locked).conn.prepare("SELECT sha256 FROM files");
      while (*rows->step()) held.push_back(*rows->get<std::string>(0));
      // One batch of the file exchange's question to the account (the files it already
      // holds), as a library whose files are all held marks them: one such batch per
      // 500 files.
      std::vector<std::string> batch(held.begin(), held.begin() + std::min<std::size_t>(held.size(), 500));
      Clock::time_point start = Clock::now();
      if (!sync::mark_uploaded(**locked, batch, 1'700'000'000'000).ok()) std::abort();
      std::printf("marking one batch of %zu files held by the account, %d books: %.1f ms\n", batch.size(), idle_books,
                  seconds_since(start) * 1000);
      if (!sync::mark_uploaded(**locked, held, 1'700'000'000'000).ok()) std::abort();
    }
    if (device.pass().state != app::SyncStatus::State::Done) std::abort();
    idle_passes("files held by the account");

    std::int64_t first_id = 0;
    {
      auto locked = device.library->lock();
      first_id = (**locked).conn.query_value<std::int64_t>("SELECT MIN(id) FROM books")->value_or(0);
    }
    auto star = [&](int round) {
      auto locked = device.library->lock();
      if (!set_star_and_status(**locked, first_id + round, round % 2 == 0 ? 1 : 0, std::nullopt).ok()) std::abort();
    };
    auto star_elsewhere = [&](int round) {
      std::filesystem::path database = device.folder / "kesta.db";
      auto other = db::Connection::open(database.string());
      if (!other.ok() || !other->set_busy_timeout(5000).ok()) std::abort();
      if (!other->execute("UPDATE books SET starred = ?1 WHERE id = ?2", round % 2, first_id + 100 + round).ok())
        std::abort();
    };
    timed_passes("pass after one star set here", star);
    timed_passes("pass after one star set by another connection (the whole scan)", star_elsewhere);
  }

  // The same library on a second computer: the same files under other uuids. Its first
  // pass pulls the first computer's books, each naming a file a book here holds, and
  // merges every such pair. Doubling the books shows how that grows.
  for (int books : {twin_books / 4, twin_books / 2, twin_books}) {
    std::string email = "twin" + std::to_string(books) + "@example.com";
    Device first(books);
    sign_in(email);
    if (first.pass().state != app::SyncStatus::State::Done) std::abort();
    Device second(books, 1'000'000'000);
    sign_in(email);
    Clock::time_point start = Clock::now();
    const double cpu_start = bench::process_cpu_seconds();
    app::SyncStatus status = second.pass();
    double took = seconds_since(start);
    double cpu = bench::process_cpu_seconds() - cpu_start;
    auto locked = second.library->lock();
    std::int64_t kept = (**locked).conn.query_value<std::int64_t>("SELECT COUNT(*) FROM books")->value_or(-1);
    // The processor time is this program's own (the stand-in server runs apart).
    std::printf(
        "first pass of the same %d books on a second computer: %.2f s, of which %.2f s processor time here, %s, "
        "%lld books after it\n",
        books, took, cpu, write_json(app::sync_status_view(status)).c_str(), static_cast<long long>(kept));
  }

  // A first sync that uploads every book's file: each upload is one step of the file
  // exchange. Doubling the books shows whether a step's own work grows with the library.
  for (int books : {upload_books / 4, upload_books / 2, upload_books}) {
    std::string email = "uploads" + std::to_string(books) + "@example.com";
    Device device(books);
    {
      auto locked = device.library->lock();
      Library& lib = **locked;
      std::vector<std::int64_t> ids;
      auto rows = lib.conn.prepare("SELECT id FROM files");
      while (*rows->step()) ids.push_back(*rows->get<std::int64_t>(0));
      for (std::int64_t id : ids) {
        std::string bytes = "file of row " + std::to_string(id) + "\n";
        std::string sha = sha256_hex(bytes);
        std::string relative = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
        std::filesystem::create_directories(device.folder / relative.substr(0, 8));
        std::FILE* out = std::fopen((device.folder / relative).c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
          std::abort();
        if (!lib.conn
                 .execute("UPDATE files SET path = ?1, size = ?2, sha256 = ?3 WHERE id = ?4", relative,
                          static_cast<std::int64_t>(bytes.size()), sha, id)
                 .ok())
          std::abort();
      }
    }
    sign_in(email);
    server.clear_requests();
    Clock::time_point start = Clock::now();
    const double cpu_start = bench::process_cpu_seconds();
    app::SyncStatus status = device.pass();
    double took = seconds_since(start);
    double cpu = bench::process_cpu_seconds() - cpu_start;
    std::size_t uploads = 0;
    for (const Json& request : server.requests())
      if (request.value("method", "") == "PUT") ++uploads;
    // The processor time is this program's own (the stand-in server runs apart).
    std::printf(
        "first sync uploading %zu files of %d books: %.2f s, %.1f ms an upload, of which %.2f ms processor time here, "
        "%s\n",
        uploads, books, took, uploads ? took * 1000 / uploads : 0.0, uploads ? cpu * 1000 / uploads : 0.0,
        write_json(app::sync_status_view(status)).c_str());
  }
  return 0;
}

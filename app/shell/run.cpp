#include "app/shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/platform/known_folders.h"
#include "app/platform/single_instance.h"
#include "app/platform/window_host.h"
#include "app/shell/book_protocol.h"
#include "app/shell/built_in_config.h"
#include "app/shell/dispatcher.h"
#include "app/shell/setup.h"
#include "app/sync/sync_loop.h"
#include "core/concurrency/job_pool.h"

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

constexpr int kStartFailed = 101;

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(kStartFailed);
}

// A second copy hands its command line and working folder to the first and ends.
std::shared_ptr<platform::InstanceGuard> guard_single_instance(int argc, char** argv) {
  std::optional<fs::path> folder = platform::runtime_folder();
  if (!folder) return nullptr;
  platform::Handover ours;
  for (int i = 0; i < argc; ++i) ours.args.emplace_back(argv[i]);
  std::error_code error;
  ours.cwd = fs::current_path(error).string();
  platform::InstanceClaim claim = platform::InstanceClaim::claim(*folder, ours);
  if (claim.role == platform::InstanceClaim::Role::HandedOver) end_process(0);
  return claim.guard;
}

// The first copy brings its window forward; what the second copy was started with is
// not opened.
void on_second_instance(platform::WindowHost& host, std::vector<std::string>, std::string) {
  if (!host.has_window("main")) return;
  host.restore_and_focus("main");
}

struct ContextJob {
  std::vector<platform::PageFile> files;
  std::optional<AppContext> context;
  bool failed = false;
};

// The built-in context is built on a thread of its own with an 8 MiB stack.
AppContext build_context_on_thread() {
  ContextJob job;
  auto embedded = platform::embedded_page_files();
  job.files.assign(embedded.begin(), embedded.end());
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<ContextJob*>(data);
    try {
      job->context = build_generated_context(std::move(job->files));
    } catch (...) {
      job->failed = true;
    }
    return nullptr;
  };
  int started = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal("the built-in context failed fatally during its creation");
  return std::move(*job.context);
}

bool automation_requested() {
  const char* value = std::getenv("KESTA_AUTOMATION");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace

void run(int argc, char** argv) {
  std::shared_ptr<platform::InstanceGuard> guard = guard_single_instance(argc, argv);

  auto registry = std::make_shared<CommandRegistry>();
  register_all_commands(*registry);
  AppHandle app;
  auto dispatcher = std::make_shared<Dispatcher>(registry, app);
  // The loop runs until the process ends; keeping it here keeps it alive.
  static std::shared_ptr<SyncLoop> sync_loop;

  AppContext context = build_context_on_thread();

  platform::HostConfig config;
  config.application_id = context.config.identifier;
  config.application_name = context.package.name;
  config.version = context.package.version_text();
  config.window = context.config.window;
  config.content_security_policy = context.config.production_policy;
  config.page_files = context.page_files;
  config.permissions = context.permissions;
  config.schemes.emplace_back("book",
                              [app](const platform::SchemeRequest& request) { return book_protocol(app, request); });
  config.spawn_blocking = [](std::function<void()> work) { JobPool::shared().spawn_detached(std::move(work)); };
  config.setup = [app](platform::WindowHost& host) -> Result<void, std::string> {
    SetupHost needs;
    needs.allow_asset_folder = [&host](const fs::path& folder) { return host.allow_asset_folder(folder); };
    needs.resource_folder = host.resource_folder();
    needs.start_sync_loop = [](const AppHandle& handle, const LibraryHandle& library) {
      sync_loop = SyncLoop::start(handle, library);
    };
    return setup(app, needs);
  };
  config.on_command = [dispatcher](platform::CommandRequest request) {
    try {
      dispatcher->dispatch(std::move(request));
    } catch (const std::exception& fault) {
      fatal(std::string("a command failed fatally on the main thread: ") + fault.what());
    }
  };
  config.on_second_instance = on_second_instance;
  config.instance_guard = guard;
#ifndef NDEBUG
  config.developer_tools = true;
#endif
  config.automation = automation_requested();
  if (std::optional<platform::ProjectFolders> folders = platform::project_folders("")) {
    config.web_data_folder = folders->local / "webview";
    config.web_cache_folder = folders->cache / "webview";
  } else {
    // Without a home for browser storage the page still runs, forgetting its settings.
    config.window.private_browsing = true;
  }

  auto host = platform::create_window_host(std::move(config));
  if (!host) fatal("error while running Kesta: " + host.error());
  platform::WindowHost* window_host = host->get();
  app.set_event_sink([window_host](std::string_view event, const Json& payload) { window_host->emit(event, payload); });

  Result<int, std::string> ended = window_host->run();
  if (!ended) fatal("Failed to setup app: " + ended.error());
  end_process(*ended);
}

}  // namespace kesta::app

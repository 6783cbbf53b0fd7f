#include "app/shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/platform/known_folders.h"
#include "app/platform/painting.h"
#include "app/platform/session_environment.h"
#include "app/platform/single_instance.h"
#include "app/platform/start_failure.h"
#include "app/platform/web_process_heap.h"
#include "app/platform/web_sandbox.h"
#include "app/platform/window_host.h"
#include "app/shell/book_protocol.h"
#include "app/shell/built_in_config.h"
#include "app/shell/dispatcher.h"
#include "app/shell/setup.h"
#include "app/sync/sync_loop.h"
#include "app/update/updates.h"
#include "core/concurrency/job_pool.h"
#include "core/files/user_cache.h"
#include "core/version/version.h"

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

// The same for a start that failed: the line on standard error comes first, then the
// sentence in a message box for a user who started the program from the desktop.
[[noreturn]] void fatal_at_start(const std::string& heading, const std::string& sentence) {
  std::fprintf(stderr, "%s%s\n", heading.c_str(), sentence.c_str());
  std::fflush(stderr);
  platform::show_start_failure(sentence);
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
  if (started != 0) fatal_at_start("", "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal_at_start("", "the built-in context failed fatally during its creation");
  return std::move(*job.context);
}

// The running program's path as it was started (an install later moves the folder that
// /proc/self/exe names, and puts the new program at this path).
fs::path program_path(char** argv) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  return argv[0] != nullptr ? fs::absolute(argv[0], error) : fs::path();
}

// Starts the program at its path in place of this process: the new version after an
// install.
[[noreturn]] void restart_program(const fs::path& program, platform::InstanceGuard* guard) {
  if (guard != nullptr) guard->release();
  std::fflush(nullptr);
  std::string path = program.string();
  char* args[] = {path.data(), nullptr};
  // The new program finds the user's cache folder in XDG_CACHE_HOME, as this one did.
  std::vector<std::string> environment = environment_for_tools();
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  execve(path.c_str(), args, envp.data());
  fatal("Kesta could not start again: " + std::string(std::strerror(errno)));
}

bool automation_requested() {
  const char* value = std::getenv("KESTA_AUTOMATION");
  return value != nullptr && std::string(value) == "1";
}

// WebKit ends a whole WebDriver session when a page it drives crashes or hangs: tests of
// books that choke the reader drive the library alone.
bool reader_driven() {
  const char* value = std::getenv("KESTA_AUTOMATION_READER");
  return value == nullptr || std::string(value) != "0";
}

// The reader's view made ready ahead is one more web process, and under WebDriver one more
// window: driven programs make it only when asked (KESTA_READER_READY=1), so that tests
// counting windows and processes see the reader's alone; KESTA_READER_READY=0 turns it off.
bool reader_ready(bool automation) {
  const char* value = std::getenv("KESTA_READER_READY");
  if (value == nullptr) return !automation;
  return std::string(value) != "0";
}

}  // namespace

void run(int argc, char** argv) {
  // The one argument read: installers and launchers ask which version a program is.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Kesta %s\n", std::string(kesta_version()).c_str());
    end_process(0);
  }
  // While this is the only thread, and before GTK, GIO or the web view's processes read
  // the environment.
  platform::prepare_session_environment();
  platform::prefer_cpu_painting_without_gpu();
  platform::fix_heap_threshold_of_child_processes();
  platform::bound_script_garbage_of_child_processes();
  // Whether the web processes can be sandboxed is known before the first of them starts;
  // the probe runs beside the configuration's building.
  std::future<platform::WebSandboxProbe> web_sandbox =
      std::async(std::launch::async, [] { return platform::choose_web_sandbox(); });
  std::shared_ptr<platform::InstanceGuard> guard = guard_single_instance(argc, argv);

  auto registry = std::make_shared<CommandRegistry>();
  register_all_commands(*registry);
  AppHandle app;
  auto dispatcher = std::make_shared<Dispatcher>(registry, app);
  // The loop runs until the process ends; keeping it here keeps it alive.
  static std::shared_ptr<SyncLoop> sync_loop;

  AppContext context = build_context_on_thread();

  auto updates = std::make_shared<Updates>();
  updates->settings = updater_settings_from(updater_settings(context));
  updates->running_version = context.package.version;
  updates->program = program_path(argv);
  app.manage(updates);
  static std::atomic<bool> restart_requested = false;

  platform::HostConfig config;
  config.application_id = context.config.identifier;
  config.application_name = context.package.name;
  config.version = context.package.version;
  config.window = context.config.window;
  config.content_security_policy = context.config.production_policy;
  config.page_files = context.page_files;
  config.permissions = context.permissions;
  config.schemes.emplace_back("book", [app](const platform::SchemeRequest& request, platform::SchemeAnswer answer) {
    book_protocol(app, request, std::move(answer));
  });
  config.reader_only_schemes = {"book"};
  config.spawn_blocking = [](std::function<void()> work) { JobPool::shared().spawn_detached(std::move(work)); };
  config.setup = [app](platform::WindowHost& host) -> Result<void, std::string> {
    SetupHost needs;
    needs.allow_asset_folder = [&host](const fs::path& folder, const std::optional<fs::path>& thumbnails) {
      return host.allow_asset_folder(folder, thumbnails);
    };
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
  config.automation_of_reader = config.automation && reader_driven();
  config.reader_ready = reader_ready(config.automation);
  if (std::optional<platform::ProjectFolders> folders = platform::project_folders("")) {
    config.web_data_folder = folders->local / "webview";
    config.web_cache_folder = folders->cache / "webview";
  } else {
    // Without a home for browser storage the page still runs, forgetting its settings.
    config.window.private_browsing = true;
  }

  platform::WebSandboxProbe sandbox = web_sandbox.get();
  config.web_sandbox = sandbox.usable;
  std::fprintf(stderr, "%s\n", platform::web_sandbox_line(sandbox, ::geteuid() == 0).c_str());
  auto host = platform::create_window_host(std::move(config));
  if (!host) fatal_at_start("error while running Kesta: ", host.error());
  platform::WindowHost* window_host = host->get();
  app.set_event_sink([window_host](std::string_view event, const Json& payload) { window_host->emit(event, payload); });
  updates->restart = [window_host] {
    restart_requested = true;
    window_host->quit();
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  };

  Result<int, std::string> ended = window_host->run();
  if (!ended) fatal_at_start("Failed to setup app: ", ended.error());
  // The loop has ended: an update still held installs now (never after a restart's
  // install, which took it out first).
  install_at_exit(*updates);
  if (restart_requested) restart_program(updates->program, guard.get());
  end_process(*ended);
}

}  // namespace kesta::app

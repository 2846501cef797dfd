#include "startup.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "background.hpp"
#include "platform/trace.hpp"
#include "launch_files.hpp"
#include "platform/gpu.hpp"
#include "platform/sandbox.hpp"
#include "platform/script_heap.hpp"
#include "platform/window_allocator.hpp"
#include "portable.hpp"
#include "prefs.hpp"
#include "qpdf.hpp"

namespace vno {

namespace {

constexpr std::size_t context_stack_size = 8u * 1024u * 1024u;

// No exit handlers run: commands and background tasks still in flight are
// abandoned, and their threads must not meet static destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal_line(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

std::filesystem::path beside_executable(std::string_view name) {
  if (const auto& folder = app_folder()) return *folder / name;
  return std::filesystem::path(name);
}

// The context thread's exchange: the thread fills either the context or the
// failure text.
struct ContextJob {
  std::span<const PackedAsset> assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = generate_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Runs generate_context on a thread with an 8 MiB stack; the main thread
// keeps its own default stack.
std::expected<AppContext, std::string> context_on_big_stack(std::span<const PackedAsset> assets) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_size);
  ContextJob job{assets};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(rc));
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.context)
    return std::unexpected("the generated application context failed during its creation: " +
                           job.failure);
  return std::move(*job.context);
}

using NoticeEntry = int (*)(const char* title, const char* text, const char* url);

// The message box of a portable copy without the web engine. It comes from a
// module that needs GTK only; without GTK or a display the text goes to the
// standard error stream instead.
void tell_engine_missing() {
  const std::string text = missing_engine_text();
  const std::string url(engine_page);
  const std::string module = beside_executable(notice_module_name).string();
  if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto ask = reinterpret_cast<NoticeEntry>(dlsym(handle, std::string(notice_entry_symbol).c_str()));
    if (ask && ask("Vornelo PDF", text.c_str(), url.c_str()) >= 0) return;
  }
  fatal_line(text);
}

bool automation_requested(const std::vector<std::string>& args) {
#ifdef VNO_AUTOMATION
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
#endif
  (void)args;
  return false;
}

}  // namespace

std::optional<std::filesystem::path> automation_print_target(const std::vector<std::string>& args) {
  if (!automation_requested(args)) return std::nullopt;
  constexpr std::string_view flag = "--print-to=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(flag) && args[i].size() > flag.size()) return std::filesystem::path(args[i].substr(flag.size()));
  }
  return std::nullopt;
}

// --- the web-engine check --------------------------------------------------

std::optional<std::string> probe_webkitgtk() {
  // Kept loaded: the shell module needs the same library moments later.
  void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using Part = unsigned (*)();
  auto major = reinterpret_cast<Part>(dlsym(lib, "webkit_get_major_version"));
  auto minor = reinterpret_cast<Part>(dlsym(lib, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<Part>(dlsym(lib, "webkit_get_micro_version"));
  if (!major || !minor || !micro) return std::nullopt;
  return std::to_string(major()) + "." + std::to_string(minor()) + "." + std::to_string(micro());
}

bool web_engine_ok(bool portable, bool override_set, const EngineProbe& probe) {
  if (!portable || override_set) return true;
  auto version = probe();
  return version && !version->empty() && *version != "0.0.0";
}

std::string missing_engine_text() {
  return std::string(
             "Vornelo PDF needs the WebKitGTK web engine, which isn't installed on this computer.\n"
             "\n"
             "It's a free package of your Linux distribution. On Debian or Ubuntu, install it with:\n"
             "sudo apt install ") +
         std::string(engine_package) +
         "\n"
         "\n"
         "Open the WebKitGTK page now? Start Vornelo PDF again once it's installed.";
}

// --- the setup step ------------------------------------------------------------

namespace {
// The webview's own data folder: a portable copy keeps it in its Data folder.
std::optional<std::filesystem::path> webview_data_dir() {
  if (auto portable = portable_data_dir()) return *portable / "WebView";
  return std::nullopt;
}
}  // namespace

std::expected<void, std::string> setup_app(ShellApp& app) {
  platform::trace_mark("setup step");
  auto data_dir = resolve_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  const auto& windows = app.context().config.windows;
  if (windows.empty()) return std::unexpected(std::string("app.json has no main window"));

  if (auto built = app.build_window(windows.front(), webview_data_dir()); !built)
    return std::unexpected(built.error());

  app.state().manage(std::make_shared<PrefsStore>(PrefsStore::load(*data_dir)));
  // Earlier versions, killed during a qpdf run, left its folder behind with
  // the decrypted input and the passwords in it.
  remove_stale_work_dirs(default_qpdf_setup().temp_root);
  start_update_checks(app);
  start_telemetry(app, *data_dir);
  platform::trace_mark("setup step done");
  return {};
}

// --- the start-up sequence -------------------------------------------------------

int run(int argc, char** argv, std::span<const PackedAsset> assets) {
  platform::trace_mark("main");
  // 0. Before any thread starts or the web engine loads: its start-up settings
  //    come from the environment.
  const bool gpu = platform::has_render_node();
  if (!gpu) platform::prefer_cpu_rendering();
  platform::bound_script_heap();
  const bool system_allocator = platform::use_system_allocator_for_engine();

  // 1. A portable copy may land on a machine without the web engine; say so
  //    in words before anything else happens.
  const bool portable = is_portable();
  if (!web_engine_ok(portable, std::getenv(std::string(engine_override_env).c_str()) != nullptr,
                     probe_webkitgtk)) {
    tell_engine_missing();
    end_process(0);
  }
  // Still before any thread: the web sandbox's writable cache is set by the environment.
  platform::keep_media_registry_in(platform::web_cache_dir(webview_data_dir(), app_identifier()));

  // 2. and 3. The working folder (none when unreadable) and the launch files.
  std::optional<std::filesystem::path> cwd;
  {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (!ec) cwd = here;
  }
  std::vector<std::string> args(argv, argv + argc);
  auto launch = collect_launch_files(args, cwd);

  // 4. and 5. After a portable self-update: the old copy, then its leftovers.
  wait_for_previous_instance(args);
  clean_update_leftovers();

  platform::trace_mark("launch files read");
  // The shell module, loaded with the web engine, while the process still has
  // one thread: linking it rewrites thousands of pages, and once another
  // thread has run on some other processor each of those writes waits for
  // that processor to drop its stale mappings too (a fifth of the load on a
  // virtual machine). The module does nothing until its entry is called.
  const std::string module = beside_executable(shell_module_name).string();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    fatal_line(std::string("error while running Vornelo PDF: ") + (why ? why : module));
    return 101;
  }
  auto entry = reinterpret_cast<ShellEntry>(dlsym(handle, std::string(shell_entry_symbol).c_str()));
  if (!entry) {
    fatal_line("error while running Vornelo PDF: " + module + " has no shell entry");
    return 101;
  }
  platform::trace_mark("shell loaded");

  // 6. The application context.
  auto context = context_on_big_stack(assets);
  if (!context) {
    fatal_line(context.error());
    return 101;
  }

  // 7. A portable copy and an installed one never hand over to each other.
  if (portable) context->config.identifier = portable_identifier();

  platform::trace_mark("context built");
  // 8. and 9. The shell builds the application and runs it.
  ShellStart start{std::move(*context), args, cwd, std::move(launch), automation_requested(args),
                   automation_print_target(args), gpu, system_allocator};
  std::string error;
  const int code = entry(start, error);
  if (code < 0) {
    // 10. The application could not be built, or its setup step failed.
    fatal_line("error while running Vornelo PDF: " + error);
    end_process(101);
  }
  end_process(code);
}

}  // namespace vno

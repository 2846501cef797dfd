// The shell module's entry and the running application over GLib: the main
// loop, the ordered worker, the task pool and events to the page.
#include <sys/random.h>

#include <cstdio>

#include "assets.hpp"
#include "gtk_app.hpp"
#include "launch_files.hpp"
#include "memory_pressure.hpp"
#include "platform/gpu.hpp"
#include "platform/sandbox.hpp"
#include "test_overrides.hpp"
#include "text.hpp"
#include "platform/trace.hpp"
#include "platform/window_allocator.hpp"

namespace vno::shell {

namespace {

// The installed family GTK's interface font setting is drawn with. The
// page's text leads with it, so the engine finds its font at the first
// family it tries: each family it misses costs a font lookup for every new
// size and weight. Empty when GTK names none.
std::string desktop_ui_family(const platform::FontConfig& fonts) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  if (!name) return {};
  PangoFontDescription* font = pango_font_description_from_string(name);
  g_free(name);
  std::string family;
  if (const char* f = pango_font_description_get_family(font)) family = f;
  pango_font_description_free(font);
  // A description may list several families: the first is the one asked for.
  family = text::trim_unicode(std::string_view(family).substr(0, family.find(',')));
  return family.empty() ? std::string() : fonts.installed_family_for(family);
}


// Jobs for the pools; an exception escaping a job must not end the process.
void run_job(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  try {
    (*job)();
  } catch (...) {
  }
}

gboolean run_on_main(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

std::string random_key() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

bool shows_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(app_origin) + "/";
  return u.starts_with(prefix) || u == app_origin;
}

}  // namespace

// --- EventListeners ------------------------------------------------------------

int EventListeners::add(const std::string& event) {
  int id = next_++;
  by_event_[event].insert(id);
  return id;
}

void EventListeners::remove(const std::string& event, int id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) by_event_.erase(it);
}

bool EventListeners::any(const std::string& event) const {
  auto it = by_event_.find(event);
  return it != by_event_.end() && !it->second.empty();
}

// --- GtkApp --------------------------------------------------------------------

GtkApp::GtkApp(ShellStart& start) : start_(start), invoke_key_(random_key()) {}

GtkApp::~GtkApp() = default;

void GtkApp::on_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_on_main, new std::function<void()>(std::move(fn)),
                  nullptr);
}

void GtkApp::emit(std::string_view event, const json& payload) {
  std::string script = "window.__VNO_EMIT__&&window.__VNO_EMIT__(" + js_literal(std::string(event)) +
                       "," + js_literal(payload) + ");";
  on_main([this, script = std::move(script)] {
    // Only our own page hears events: they carry the user's file paths.
    if (!main_.webview || !shows_own_page(main_.webview)) return;
    webkit_web_view_evaluate_javascript(main_.webview, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkApp::request_exit(int code) {
  on_main([this, code] { quit(code); });
}

void GtkApp::run_serial(std::function<void()> job) {
  g_thread_pool_push(serial_, new std::function<void()>(std::move(job)), nullptr);
}

void GtkApp::run_task(std::function<void()> job) {
  g_thread_pool_push(tasks_, new std::function<void()>(std::move(job)), nullptr);
}

void GtkApp::run_lane_job(std::function<void()> job) {
  g_thread_pool_push(lane_jobs_, new std::function<void()>(std::move(job)), nullptr);
}

void GtkApp::quit(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

std::string GtkApp::label_of(WebKitWebView* view) const {
  if (view && view == main_.webview) return main_.label;
  return {};
}

void GtkApp::request_close() {
  if (!main_.window) return;
  // A page that doesn't listen can't answer; don't leave the window stuck open.
  if (listeners_.any("vno://close-requested"))
    emit("vno://close-requested", nullptr);
  else
    destroy_window();
}

void GtkApp::destroy_window() {
  if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
}

void GtkApp::present(const std::string& activation_token) {
  if (!main_.window) return;
  gtk_window_deiconify(main_.window);
  gtk_widget_show(GTK_WIDGET(main_.window));
  // The launch's token is what lets the window come forward: the Wayland
  // backend activates with it, the X11 one takes its time stamp.
  if (!activation_token.empty()) gtk_window_set_startup_id(main_.window, activation_token.c_str());
  gtk_window_present(main_.window);
  if (main_.webview) gtk_widget_grab_focus(GTK_WIDGET(main_.webview));
}

void GtkApp::on_window_destroyed() {
  main_ = {};
  // The main window is the shell's last window: the loop ends with 0.
  quit(0);
}

std::expected<void, std::string> GtkApp::build() {
  // The plug-ins in their order; only the single-instance one does work
  // while the application is built: a later launch hands over and ends
  // here, before it needs a display of its own.
  claim_single_instance(*this);
  platform::trace_mark("single instance claimed");
  // From here on the page is sure to be shown: its files decompress while GTK
  // and the web engine start.
  warm_assets_ = std::make_unique<WarmAssets>(start_.context.assets);
  font_config_load_ = std::jthread([this] { font_config_.emplace(); });

  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("failed to initialize GTK: no display could be opened"));
  platform::trace_mark("gtk ready");
  g_set_application_name(start_.context.config.product_name.c_str());

  serial_ = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
  tasks_ = g_thread_pool_new(run_job, nullptr, 8, FALSE, nullptr);
  // One thread per busy file lane, without a cap: a cap would let enough
  // files that stopped answering hold every other file's commands again.
  lane_jobs_ = g_thread_pool_new(run_job, nullptr, -1, FALSE, nullptr);
  if (!serial_ || !tasks_ || !lane_jobs_) return std::unexpected(std::string("could not start the worker threads"));
  return {};
}

std::expected<void, std::string> GtkApp::make_web_context(
    const std::optional<std::filesystem::path>& data) {
  const std::string& id = start_.context.config.identifier;
  const std::filesystem::path data_dir = data ? *data : std::filesystem::path(g_get_user_data_dir()) / id / "WebView";
  const std::filesystem::path cache_dir = platform::web_cache_dir(data, id);
  GPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  web_context_ = new_web_context_with_memory_pressure(manager.get());
  // The engine has allocated in this process by now; the processes it starts
  // from here on keep their own allocator.
  platform::keep_engine_allocator_to_this_process(start_.engine_allocator_env_set);
  if (!web_context_) return std::unexpected(std::string("could not create the web context"));
  // The page comes from memory: no page cache, no disk cache worth keeping.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Every opened PDF is parsed inside the web process: sandboxed, a file that
  // exploits the engine gets none of the user's files or rights. The page
  // reaches files only through the host's commands, so it needs no paths.
  // Where the sandbox can't start (no bubblewrap, no user namespaces) the
  // engine would end the program, so it runs as before and says why, in the
  // window too: the user is the one who can install what is missing.
  auto usable = platform::web_sandbox_usable(sandbox_bwrap_override().value_or(platform::system_bwrap));
  if (usable) {
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  } else {
    sandbox_off_ = usable.error();
    std::fprintf(stderr, "vornelo-pdf: the web process runs without its sandbox: %s\n", usable.error().c_str());
  }
  register_schemes(*this, web_context_);
  platform::trace_mark("web context made");

#ifdef VNO_AUTOMATION
  if (start_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vornelo-pdf");
                       const auto& v = app->context().package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver drives the main window, never a new one.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<GtkApp*>(self)->main().webview;
                                        }),
                                        self);
                     }),
                     this);
  }
#endif
  return {};
}

std::expected<void, std::string> GtkApp::build_window(
    const WindowConfig& window, const std::optional<std::filesystem::path>& webview_data) {
  if (main_.window) return std::unexpected("a window labelled " + window.label + " already exists");
  if (auto made = make_web_context(webview_data); !made) return made;

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (font_config_load_.joinable()) font_config_load_.join();
  std::string ui_font = font_config_ ? desktop_ui_family(*font_config_) : std::string();
  font_config_.reset();  // only the page's font needed it
  std::string shim = page_shim_source(invoke_key_, platform::webview_composites(start().gpu), sandbox_off_, ui_font);
  WebKitUserScript* script = webkit_user_script_new(
      shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  add_launch_files_script(content.get());

  auto made = create_main_window(*this, window, web_context_, content.get());
  if (!made) return std::unexpected(made.error());
  main_ = *made;
  platform::trace_mark("window built");
  return {};
}

void GtkApp::add_launch_files_script(WebKitUserContentManager* content) {
  auto files = state().get<LaunchFiles>();
  if (!files) return;
  auto waiting = files->waiting();
  if (waiting.empty()) return;
  std::string source = launch_files_script(waiting);
  launch_script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, launch_script_);
  content_ = GPtr<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)));
  // Once the page has taken the files, a reload must not be told they wait.
  files->when_taken([this] {
    on_main([this] {
      if (!launch_script_) return;
      webkit_user_content_manager_remove_script(content_.get(), launch_script_);
      webkit_user_script_unref(launch_script_);
      launch_script_ = nullptr;
    });
  });
}

namespace {
gboolean run_setup(gpointer data) {
  auto* pair = static_cast<std::pair<GtkApp*, std::string*>*>(data);
  if (auto done = setup_app(*pair->first); !done) {
    *pair->second = done.error();
    pair->first->request_exit(-1);
  }
  return G_SOURCE_REMOVE;
}
}  // namespace

int GtkApp::run(std::string& error) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Once, at the loop's start, before anything the page could send.
  std::pair<GtkApp*, std::string*> setup{this, &error};
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, &setup, nullptr);
  platform::trace_mark("main loop");
  g_main_loop_run(loop_);
  if (exit_code_ < 0) {
    if (error.empty()) error = "the setup step failed";
    destroy_window();
    return -1;
  }
  return exit_code_;
}

}  // namespace vno::shell

extern "C" __attribute__((visibility("default"))) int vno_shell_main(vno::ShellStart& start,
                                                                     std::string& error) {
  using namespace vno;
  // Lives until the process ends: worker threads may still hold it.
  auto* app = new shell::GtkApp(start);
  app->state().manage(std::make_shared<LaunchFiles>(std::move(start.launch_files)));
  app->state().manage(std::make_shared<LaterFiles>());
  if (auto built = app->build(); !built) {
    error = built.error();
    return -1;
  }
  return app->run(error);
}

#pragma once
// The running application over GTK 3 + WebKitGTK: the main loop, the two
// worker pools, events to the page and the main window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "assets.hpp"
#include "command.hpp"
#include "platform/font_list.hpp"
#include "startup.hpp"

namespace vno::shell {

class GtkApp;

// GObject references released by RAII.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// The page's event listeners as the shell knows them, so a close request
// nobody listens to can close the window at once.
class EventListeners {
 public:
  int add(const std::string& event);
  void remove(const std::string& event, int id);
  bool any(const std::string& event) const;
  // A new page starts with no listeners of its own.
  void clear() { by_event_.clear(); }

 private:
  int next_ = 1;
  std::map<std::string, std::set<int>> by_event_;
};

// The main window and its webview.
struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::string label;
};

class GtkApp final : public ShellApp {
 public:
  explicit GtkApp(ShellStart& start);
  ~GtkApp() override;

  // App
  void emit(std::string_view event, const json& payload) override;
  void request_exit(int code) override;
  void run_serial(std::function<void()> job) override;
  void run_task(std::function<void()> job) override;
  void run_lane_job(std::function<void()> job) override;
  std::expected<bool, std::string> print_page(const PrintSetup& setup) override;

  // ShellApp
  const AppContext& context() const override { return start_.context; }
  std::expected<void, std::string> build_window(
      const WindowConfig& window, const std::optional<std::filesystem::path>& webview_data) override;

  // Runs `fn` on the main thread, from any thread (soon, never inline).
  static void on_main(std::function<void()> fn);

  // Builds the application: GTK, the single-instance hand-over (a later
  // launch ends the process here), the web context. Error text on failure.
  std::expected<void, std::string> build();
  // Runs the setup step at the loop's start, then the loop; the exit code,
  // or -1 with `error` when the setup step failed.
  int run(std::string& error);

  const ShellStart& start() const { return start_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // The page's entry files decompressed ahead of their requests (none before build()).
  WarmAssets* warm_assets() { return warm_assets_.get(); }
  EventListeners& listeners() { return listeners_; }
  const MainWindow& main() const { return main_; }
  // The label of the window that holds this webview, or "" when it is none of ours.
  std::string label_of(WebKitWebView* view) const;
  bool automation() const { return start_.automation; }
  const std::optional<std::filesystem::path>& print_to() const { return start_.print_to; }

  // Asks the page to close (it may cancel); closes at once when no page
  // listener could answer.
  void request_close();
  void destroy_window();
  // Brings the main window forward: un-minimised, shown, focused, with the
  // desktop's activation token of the launch that asked, when it gave one.
  void present(const std::string& activation_token = {});

  // Handlers wired from window.cpp.
  void on_window_destroyed();

 private:
  void quit(int code);
  // The launch files' script, while they wait to be taken (none without files).
  void add_launch_files_script(WebKitUserContentManager* content);
  std::expected<void, std::string> make_web_context(const std::optional<std::filesystem::path>& data);

  ShellStart& start_;
  std::string invoke_key_;
  std::string sandbox_off_;  // why the web process has no sandbox; empty when it has
  std::unique_ptr<WarmAssets> warm_assets_;
  // The font configuration, loaded while GTK starts, for the page's font.
  std::optional<platform::FontConfig> font_config_;
  std::jthread font_config_load_;
  EventListeners listeners_;
  MainWindow main_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  GThreadPool* serial_ = nullptr;
  GThreadPool* tasks_ = nullptr;
  GThreadPool* lane_jobs_ = nullptr;
  GPtr<WebKitUserContentManager> content_;
  WebKitUserScript* launch_script_ = nullptr;
};

// window.cpp: the frameless main window with its resize edges, close
// request and file drops.
std::expected<MainWindow, std::string> create_main_window(GtkApp& app, const WindowConfig& config,
                                                          WebKitWebContext* context,
                                                          WebKitUserContentManager* content);

// protocol.cpp: the `vno` (assets) and `vno-ipc` (commands) schemes.
void register_schemes(GtkApp& app, WebKitWebContext* context);

// builtins.cpp: the shell's own commands ("plugin:window|minimize", ...).
// `finish` is called once, on the main thread.
void run_builtin(GtkApp& app, const std::string& plugin, const std::string& command,
                 const json& args, std::function<void(Reply)> finish);

// shim.cpp: the page shim injected at document start. `composites`: whether
// the webview draws CSS blur, which the page's surfaces are styled by.
// `sandbox_off`: why the web process runs without its sandbox; empty when it
// runs inside it. `ui_font`: the installed family the desktop's interface
// font is drawn with; empty when unknown.
std::string page_shim_source(const std::string& invoke_key, bool composites, const std::string& sandbox_off = {},
                             const std::string& ui_font = {});

// single_instance.cpp: the first copy starts listening for later launches;
// a later launch hands over and ends the process with exit code 0 inside;
// without a reachable receiver the copy simply runs on.
void claim_single_instance(GtkApp& app);

}  // namespace vno::shell

// Printing the page through WebKitGTK's print operation: its own print
// dialog, or in an automated run straight to the PDF file it was given.
#include <future>
#include <memory>

#include "gtk_app.hpp"

namespace vno::shell {

namespace {

struct PrintCall {
  std::promise<std::expected<bool, std::string>> done;
  std::string failure;
};

void on_failed(WebKitPrintOperation*, GError* error, PrintCall* call) {
  call->failure = error && error->message ? error->message : "Printing failed.";
}

// "finished" comes after "failed" too, so the answer is given here alone.
void on_finished(WebKitPrintOperation* operation, PrintCall* call) {
  if (call->failure.empty())
    call->done.set_value(true);
  else
    call->done.set_value(std::unexpected(call->failure));
  delete call;
  g_object_unref(operation);
}

#ifdef VNO_AUTOMATION
void print_to_file(WebKitPrintOperation* operation, const std::filesystem::path& target) {
  GPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  if (gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr)) {
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  }
  webkit_print_operation_set_print_settings(operation, settings.get());
  webkit_print_operation_print(operation);
}
#endif

}  // namespace

std::expected<bool, std::string> GtkApp::print_page() {
  auto* call = new PrintCall;
  auto answer = call->done.get_future();
  on_main([this, call] {
    if (!main_.webview) {
      call->done.set_value(std::unexpected(std::string("There's no page to print.")));
      delete call;
      return;
    }
    WebKitPrintOperation* operation = webkit_print_operation_new(main_.webview);
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), call);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), call);
#ifdef VNO_AUTOMATION
    if (start_.print_to) return print_to_file(operation, *start_.print_to);
#endif
    if (webkit_print_operation_run_dialog(operation, main_.window) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      // A cancelled dialog prints nothing and sends no "finished".
      g_signal_handlers_disconnect_by_data(operation, call);
      call->done.set_value(false);
      delete call;
      g_object_unref(operation);
    }
  });
  return answer.get();
}

}  // namespace vno::shell

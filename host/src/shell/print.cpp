// Printing the page through WebKitGTK's print operation: its own print
// dialog, or in an automated run straight to the PDF file it was given. Both
// start from the pages and the paper the page chose, so the system dialog
// shows the range the program's dialog took and the document's paper.
#include <cmath>
#include <future>
#include <memory>
#include <vector>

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

GtkPaperSize* paper_size(const PrintPaper& paper) {
  if (!paper.name.empty()) {
    GtkPaperSize* named = gtk_paper_size_new(paper.name.c_str());
    // A toolkit that doesn't know the name falls back to its default paper.
    if (std::abs(gtk_paper_size_get_width(named, GTK_UNIT_POINTS) - paper.width) <= 2 &&
        std::abs(gtk_paper_size_get_height(named, GTK_UNIT_POINTS) - paper.height) <= 2)
      return named;
    gtk_paper_size_free(named);
  }
  gchar* shown = g_strdup_printf("%.0f × %.0f mm", paper.width * 25.4 / 72, paper.height * 25.4 / 72);
  GtkPaperSize* custom = gtk_paper_size_new_custom("custom", shown, paper.width, paper.height, GTK_UNIT_POINTS);
  g_free(shown);
  return custom;
}

// The page lays its sheets out so these ranges pick the pages the user chose.
GtkPrintSettings* settings_for(const PrintSetup& setup) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  if (!setup.ranges.empty()) {
    std::vector<GtkPageRange> ranges;
    for (auto [first, last] : setup.ranges) ranges.push_back({first, last});
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
    gtk_print_settings_set_page_ranges(settings, ranges.data(), static_cast<int>(ranges.size()));
  }
  return settings;
}

// The document's paper and orientation, without margins: each sheet fills the page.
GtkPageSetup* page_setup_for(const PrintSetup& setup, GtkPrintSettings* settings) {
  GtkPageSetup* page = gtk_page_setup_new();
  if (setup.paper) {
    GtkPaperSize* size = paper_size(*setup.paper);
    const auto orientation = setup.paper->landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
    gtk_page_setup_set_paper_size(page, size);
    gtk_page_setup_set_orientation(page, orientation);
    gtk_print_settings_set_paper_size(settings, size);
    gtk_print_settings_set_orientation(settings, orientation);
    gtk_paper_size_free(size);
  }
  gtk_page_setup_set_top_margin(page, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page, 0, GTK_UNIT_POINTS);
  return page;
}

#ifdef VNO_AUTOMATION
void print_to_file(WebKitPrintOperation* operation, GtkPrintSettings* settings, const std::filesystem::path& target) {
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  if (gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr)) {
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  }
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_print(operation);
}
#endif

}  // namespace

std::expected<bool, std::string> GtkApp::print_page(const PrintSetup& setup) {
  auto* call = new PrintCall;
  auto answer = call->done.get_future();
  on_main([this, call, setup] {
    if (!main_.webview) {
      call->done.set_value(std::unexpected(std::string("There's no page to print.")));
      delete call;
      return;
    }
    WebKitPrintOperation* operation = webkit_print_operation_new(main_.webview);
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), call);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), call);
    GPtr<GtkPrintSettings> settings(settings_for(setup));
    GPtr<GtkPageSetup> page(page_setup_for(setup, settings.get()));
    webkit_print_operation_set_page_setup(operation, page.get());
#ifdef VNO_AUTOMATION
    if (start_.print_to) return print_to_file(operation, settings.get(), *start_.print_to);
#endif
    webkit_print_operation_set_print_settings(operation, settings.get());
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

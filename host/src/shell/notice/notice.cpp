// A module that needs GTK only: the message box a portable copy shows when
// the web engine is missing. The executable loads it only on that path, so a
// machine without WebKitGTK can still be told what to install.
#include <gtk/gtk.h>

extern "C" __attribute__((visibility("default"))) int vno_notice_ask(const char* title,
                                                                      const char* text,
                                                                      const char* url) {
  // No display (or no GTK): the caller falls back to the standard error stream.
  if (!gtk_init_check(nullptr, nullptr)) return -1;

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_YES_NO, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();

  if (answer != GTK_RESPONSE_YES) return 0;
  // The system's handler for web links; a failure to start it is ignored.
  g_app_info_launch_default_for_uri(url, nullptr, nullptr);
  return 1;
}

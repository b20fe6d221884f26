// Test-only: lets WebKitWebDriver drive the shell's windows (VESSMARK_WEBDRIVER=1). The driver
// starts the program with its inspector address in the environment; each automation session it
// opens is handed the `main` window's web view (or any window when there is no `main`).
#include "shell/gtk/gtk_shell_impl.hpp"

namespace vessmark::gtk {

namespace {

WebKitWebView* on_session_wants_view(WebKitAutomationSession*, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  if (Window* main = shell.find("main")) return main->view;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vessmark");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_session_wants_view), data);
}

}  // namespace

void GtkShell::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace vessmark::gtk

// What the web view would otherwise offer on its own over the interface: its
// context menu (Back, Reload and the like, which throw unsaved work away) is
// never shown, and the page's alert, confirm and prompt are GTK dialogs of
// the window, titled with the program's name, with the page's own text.
#include <memory>
#include <string>

#include "shell/gtk_shell_internal.h"

namespace quira::app::shell {

namespace {

// The interface draws its own menus; the web view's would only navigate.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// The page's dialog, held until the GTK dialog answers or goes away: a
// dialog destroyed unanswered (its window closed) answers as cancelled.
class PendingDialog {
 public:
  PendingDialog(WebKitScriptDialog* script, GtkWidget* entry) : script_(webkit_script_dialog_ref(script)), entry_(entry) {}
  PendingDialog(const PendingDialog&) = delete;
  PendingDialog& operator=(const PendingDialog&) = delete;
  ~PendingDialog() {
    webkit_script_dialog_close(script_);
    webkit_script_dialog_unref(script_);
  }

  void answer(bool accepted) const {
    switch (webkit_script_dialog_get_dialog_type(script_)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(script_, accepted);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A prompt left without OK answers null, as a browser's does.
        if (accepted) webkit_script_dialog_prompt_set_text(script_, gtk_entry_get_text(GTK_ENTRY(entry_)));
        break;
      default:
        break;
    }
  }

 private:
  WebKitScriptDialog* script_;
  GtkWidget* entry_;  // the prompt's answer; null for alert and confirm
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  static_cast<PendingDialog*>(data)->answer(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));  // drops the handler, which closes the page's dialog
}

GtkWidget* prompt_entry(GtkWidget* box, const char* initial) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
  return entry;
}

// Answered later, from the dialog's response: the page waits meanwhile, the
// window's main loop does not.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The close request goes through the interface's own quit flow instead.
    webkit_script_dialog_confirm_set_confirmed(script, FALSE);
    return TRUE;
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(shell->window ? GTK_WINDOW(shell->window) : nullptr,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(box), std::string(shell->context.config.product_name).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) entry = prompt_entry(box, webkit_script_dialog_prompt_get_default_text(script));
  auto pending = std::make_unique<PendingDialog>(script, entry);
  g_signal_connect_data(box, "response", G_CALLBACK(on_script_dialog_response), pending.release(),
                        [](gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace

void guard_page(Shell& shell) {
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
}

}  // namespace quira::app::shell

/*
 * Shows a page's script dialog as a GTK dialog and passes the user's choice back to WebKit without
 * blocking. showScriptDialog puts a reference to the script dialog in a Pending record that two
 * signal handlers share. The response handler stores the choice and destroys the GTK dialog; the
 * destroy handler then lets the page go on and frees the record. The answer must therefore be
 * stored before the destruction.
 */
#include "shell/window/script_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ondrel {

namespace {

struct Pending {
  WebKitScriptDialog* script;
  GtkWidget* entry;  // the prompt's text field; nullptr otherwise
};

void answered(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Cancel, Escape and closing the dialog all arrive as other responses and count as a refusal.
  const bool first = response == GTK_RESPONSE_ACCEPT;
  switch (webkit_script_dialog_get_dialog_type(pending->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(pending->script, first);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt returns null.
      if (first) webkit_script_dialog_prompt_set_text(pending->script, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
      break;
    default:
      break;
  }
  // This runs closed, which deletes pending, so nothing after it may use the record.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also when the window goes first: the page always gets its answer.
void closed(GtkWidget*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // The page's script resumes from here. If the parent window took the dialog down, answered never
  // ran, so a confirm stays false and a prompt gives null.
  webkit_script_dialog_close(pending->script);
  webkit_script_dialog_unref(pending->script);
  delete pending;
}

}  // namespace

PanelButtons panelButtons(bool confirm, const std::string& lang) {
  const bool en = lang == "en";
  return {confirm && !en ? "Đồng ý" : "OK", en ? "Cancel" : "Huỷ"};
}

bool showScriptDialog(WebKitScriptDialog* script, GtkWindow* parent, const std::string& lang) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  // False leaves the before-unload question to WebKit's own handling.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return false;
  // No reference is taken, so WebKit closes the script dialog once the signal handler returns.
  if (!parent) return true;

  const PanelButtons buttons = panelButtons(type == WEBKIT_SCRIPT_DIALOG_CONFIRM, lang);
  // The page's message is passed as an argument to "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), "Ondrel");
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons.cancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), buttons.ok, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  auto* pending = new Pending{webkit_script_dialog_ref(script), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    gtk_widget_set_size_request(pending->entry, 300, 24);
    const char* text = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), text ? text : "");
    // Enter in the field then acts like the first button, the default response set above.
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), pending->entry);
    gtk_widget_show(pending->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(answered), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(closed), pending);
  gtk_widget_show(dialog);
  if (pending->entry) gtk_widget_grab_focus(pending->entry);
  return true;
}

}  // namespace ondrel

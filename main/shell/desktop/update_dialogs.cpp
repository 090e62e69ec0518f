/*
 * Shows the outcome of an update check as one dialog. answer sends a newer release to announce and
 * the other outcomes to message; both build the window with dialogWith and end with present, which
 * adds the handler that destroys it. Parent and language are asked for at each showing, so a
 * dialog follows the current window and language.
 */
#include "shell/desktop/update_dialogs.h"

#include <gtk/gtk.h>

#include "shell/desktop/desktop_links.h"
#include "shell/updates/update_texts.h"

namespace ondrel {

namespace {

GtkWidget* dialogWith(GtkWindow* parent, const std::string& lang, const std::string& text, const std::string& detail) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  // With no detail, as for an up-to-date answer or a release without notes, the dialog has just
  // its main text.
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), update_text::title(lang).c_str());
  return dialog;
}

void present(GtkWidget* dialog) {
  // Any response closes the dialog, including the one GTK sends when the window itself is closed.
  // Handlers run in the order connected, so one added before present acts first.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void UpdateDialogs::message(const std::string& text, const std::string& detail) {
  GtkWidget* dialog = dialogWith(parent_(), lang_(), text, detail);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  present(dialog);
}

void UpdateDialogs::announce(const UpdateRelease& release) {
  const std::string lang = lang_();
  GtkWidget* dialog = dialogWith(parent_(), lang, update_text::newer(release, lang), release.notes);
  gtk_dialog_add_button(GTK_DIALOG(dialog), update_text::later(lang).c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), update_text::openPage(lang).c_str(), GTK_RESPONSE_ACCEPT);
  // Enter opens the page.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The page opens only on the user's click, and only an https one.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog*, int response, gpointer page) {
        // The address is a copy owned by this connection, because release need not live until the
        // click; it is freed with the handler.
        const std::string uri = static_cast<const char*>(page);
        // Other responses, and a page that openablePage refuses, open nothing; the dialog still
        // closes.
        if (response == GTK_RESPONSE_ACCEPT && openablePage(uri)) openUri(uri);
      }),
      g_strdup(release.page.c_str()), [](gpointer page, GClosure*) { g_free(page); }, GConnectFlags(0));
  present(dialog);
}

void UpdateDialogs::answer(const UpdateAnswer& answer) {
  const std::string lang = lang_();
  switch (answer.kind) {
    case UpdateAnswer::Kind::upToDate:
      message(update_text::upToDate(version_, build_, lang), "");
      return;
    case UpdateAnswer::Kind::newer:
      announce(answer.release);
      return;
    case UpdateAnswer::Kind::failed:
      message(update_text::failedTitle(lang), updateFailureText(answer, lang));
      return;
  }
}

}  // namespace ondrel

#include "shell/desktop/desktop_dialogs.h"

#include <gtk/gtk.h>

#include "shell/desktop/desktop_links.h"

namespace ondrel {

namespace {

void destroyOnResponse(GtkDialog* dialog, int, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace

void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName) {
  const std::string version = versionText(resourceDir);
  // Run from the build tree the icon is not installed: no logo rather than
  // the missing-image one.
  const bool icon = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName);
  gtk_show_about_dialog(parent, "program-name", "Ondrel", "version", version.c_str(), "title", "Ondrel",
                        icon ? "logo-icon-name" : nullptr, iconName, nullptr);
}

void showBluetoothNotice(GtkWindow* parent, const std::string& lang) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", bluetoothNotice(lang).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Bluetooth");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(destroyOnResponse), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(parent ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : 0),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "Ondrel");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Ondrel");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* done = new std::function<void()>(std::move(dismissed));
  g_signal_connect(dialog, "response", G_CALLBACK(destroyOnResponse), nullptr);
  // Closing by any road (button, Escape, the window going) counts.
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* fn = static_cast<std::function<void()>*>(data);
        if (*fn) (*fn)();
      }),
      done, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ondrel

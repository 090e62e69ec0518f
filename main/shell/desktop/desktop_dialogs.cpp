/*
 * Builds GTK dialogs that do not block: each function returns once its dialog is presented, and a
 * later response destroys it. Whatever must happen at the end hangs on "destroy", which also fires
 * when the parent takes the dialog with it. There the About dialog and the Bluetooth notice clear
 * their static pointers, and the alert runs its callback.
 */
#include "shell/desktop/desktop_dialogs.h"

#include <gtk/gtk.h>

#include "shell/desktop/desktop_links.h"

namespace ondrel {

namespace {

// A GtkDialog button only emits "response"; without this handler OK would leave the dialog open.
void destroyOnResponse(GtkDialog* dialog, int, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace

void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName) {
  // One at a time, as the toolkit's own About does.
  static GtkWidget* shown = nullptr;
  // Non-null exactly while the dialog exists, so it can be presented again as it is.
  if (shown) {
    gtk_window_present(GTK_WINDOW(shown));
    return;
  }
  const std::string version = versionText(resourceDir);
  GtkWidget* dialog = gtk_about_dialog_new();
  shown = dialog;
  // Without this reset the next call would present a destroyed widget.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shown = nullptr; }), nullptr);
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, "Ondrel");
  gtk_about_dialog_set_version(about, version.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Ondrel");
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) {
    gtk_about_dialog_set_logo_icon_name(about, iconName);
  } else {
    // Run from the build tree the icon is not installed, and with no logo
    // the dialog would draw the missing-image one: an empty logo instead.
    GdkPixbuf* blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
    // A new pixbuf's memory is not cleared; filling with 0 makes its one pixel fully transparent.
    gdk_pixbuf_fill(blank, 0);
    gtk_about_dialog_set_logo(about, blank);
    // The dialog holds its own reference to the logo.
    g_object_unref(blank);
  }
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(destroyOnResponse), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void showBluetoothNotice(GtkWindow* parent, const std::string& lang) {
  // Pressed again while it shows, the notice comes to the front rather than
  // stacking another copy.
  static GtkWidget* shown = nullptr;
  if (shown) {
    // The language may have changed since the notice opened, so its text is set again.
    g_object_set(shown, "text", bluetoothNotice(lang).c_str(), nullptr);
    gtk_window_present(GTK_WINDOW(shown));
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", bluetoothNotice(lang).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Bluetooth");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(destroyOnResponse), nullptr);
  shown = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shown = nullptr; }), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed) {
  // Modality and closing with the parent apply only when there is a parent; otherwise no flags are
  // set.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(parent ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : 0),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "Ondrel");
  // The "%s" keeps a percent sign in the message from being read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Ondrel");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The callback must outlive this call, so it moves to the heap. The "destroy" connection owns
  // it, and its notify function deletes it when the connection goes.
  auto* done = new std::function<void()>(std::move(dismissed));
  g_signal_connect(dialog, "response", G_CALLBACK(destroyOnResponse), nullptr);
  // Closing by any road (button, Escape, the window going) counts.
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* fn = static_cast<std::function<void()>*>(data);
        // An empty callback is allowed and skipped.
        if (*fn) (*fn)();
      }),
      done, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ondrel

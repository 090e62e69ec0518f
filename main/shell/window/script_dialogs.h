#pragma once
// The page's alert, confirm and prompt panels as modal dialogs on the main
// window, with buttons in the menu language. The WebKit dialog is kept
// (referenced) while the dialog shows and answered when it closes, so no
// nested main loop ever runs. Main thread only.

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace ondrel {

// Labels of the panels' buttons.
struct PanelButtons {
  const char* ok;       // the first button: "OK", or "Đồng ý" on a Vietnamese confirm
  const char* cancel;   // "Cancel" / "Huỷ"
};
PanelButtons panelButtons(bool confirm, const std::string& lang);

// True when handled here (every panel but the before-unload one). Without a
// parent window nothing is shown and the page gets its answer at once:
// confirm false, prompt no value.
bool showScriptDialog(WebKitScriptDialog* dialog, GtkWindow* parent, const std::string& lang);

}  // namespace ondrel

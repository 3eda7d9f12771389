// The GTK file dialogs (GtkFileChooserNative) and image clipboard (GtkClipboard, GdkPixbuf).
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace tessa::platform {

// Installs the GTK dialogs process-wide (platform/dialogs.h); `main` is their transient parent.
void install_gtk_dialogs(GtkWindow* main);

}  // namespace tessa::platform

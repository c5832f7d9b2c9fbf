// The setup dialog: proposes the target, installs on Finish or after Manual, reports the end.
#pragma once

#include <string>

#include "platform/shell/shell.h"
#include "platform/ui/ui.h"
#include "setup/installer.h"

namespace vyx::setup {

// Control ids of the dialog.
inline constexpr int ID_MANUAL = 102;
inline constexpr int ID_TARGET = 101;

// The dialog "INSTALL" in dialog units, on light grey.
const ui::DialogTemplate& installDialogTemplate();

// Runs the dialog on `backend` until it closes, installing the payload of `setupFile`, and shows
// the closing message ("Success" or "Aborted by user"). The target proposed is in one of
// `folders` (see proposeTarget); the user may edit it. Returns the exit status: 0 installed, 1
// cancelled.
int runInstallDialog(ui::Backend& backend, platform::Shell& shell, const std::string& setupFile,
                     const PluginFolders& folders = PluginFolders::fromEnvironment());

// The program's dialog on the display, with the system's shell and the program's own file.
// Without a display: a message on stderr and status 2.
int runSetupDialog();

}  // namespace vyx::setup

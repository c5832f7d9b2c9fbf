/*
 * Runs the installation as a dialog and turns its outcome into an exit code. The setup entry point
 * checks for a display, then hands a backend and a shell to the dialog runner, whose event
 * callback proposes a target path, lets the user edit or browse for it, and tries the
 * installation. The path field holds the current choice: the installing step reads it back, so a
 * new path has to be put there first. Only a successful installation ends the dialog with 1;
 * closing or cancelling ends it with 0.
 */
#include "setup/install_dialog.h"

#include <cstdio>

#include "platform/ui/fltk.h"
#include "setup/installer.h"

namespace vyx::setup {

namespace {

constexpr uint32_t LIGHT_GREY = 0xC0C0C0;

// The installation's message boxes as the dialog's.
MessageBox dialogMessageBox(ui::Dialog& dialog) {
    // The returned function keeps a reference to the dialog, so it must not be called after the
    // dialog is gone.
    return [&dialog](const char* text, const char* caption, Buttons buttons) {
        const ui::Choice choice = ui::messageBox(
            dialog.backend(), &dialog, text, caption,
            buttons == Buttons::RetryCancel ? ui::Buttons::RetryCancel : ui::Buttons::Ok);
        // Anything but Retry or Ok counts as Cancel.
        return choice == ui::Choice::Retry ? Answer::Retry
               : choice == ui::Choice::Ok  ? Answer::Ok
                                           : Answer::Cancel;
    };
}

}  // namespace

const ui::DialogTemplate& installDialogTemplate() {
    using ui::ControlKind;
    // Numbers in each control are x, y, width and height. Manual (171 + 33) and Finish (154 + 50)
    // both end at 204, 3 units inside the width of 207.
    static const ui::DialogTemplate dialog{
        "Tavrio Installation Program",
        207,
        111,
        {
            {ui::NO_ID, ControlKind::Static, "Welcome to the Tavrio installation program.", 6, 6,
             195, 8, ui::CENTERED},
            {ui::NO_ID, ControlKind::Static,
             "   This program will install Tavrio on your computer.  The directory shown below "
             "should be the plugin directory of your web browser.  If it is incorrect, please "
             "select Manual installation.  When ready to install Tavrio, select finish.",
             5, 24, 197, 43},
            {ID_MANUAL, ControlKind::Button, "&Manual", 171, 74, 33, 14},
            {ID_TARGET, ControlKind::Edit, "", 6, 75, 158, 12},
            {ui::ID_CANCEL, ControlKind::Button, "&Cancel", 102, 94, 50, 14},
            {ui::ID_OK, ControlKind::DefaultButton, "&Finish", 154, 94, 50, 14},
        },
        {},
        LIGHT_GREY,
    };
    return dialog;
}

int runInstallDialog(ui::Backend& backend, platform::Shell& shell, const std::string& setupFile,
                     const PluginFolders& folders) {
    std::string target;
    // The path field can be edited: what it holds is the target (in a folder, the plug-in's
    // file in it).
    const auto finish = [&](ui::Dialog& dialog) {
        target = installPath(dialog.text(ID_TARGET));
        // Shown before installing, so that after a failure the field holds the full path that was
        // tried.
        dialog.setText(ID_TARGET, target);
        // On failure the dialog stays open, and the user can correct the path and try again.
        if (install(setupFile, target, dialogMessageBox(dialog))) dialog.end(1);
    };
    const int result = ui::runDialog(
        backend, installDialogTemplate(), [&](ui::Dialog& dialog, const ui::DialogEvent& event) {
            using Type = ui::DialogEvent::Type;
            if (event.type == Type::Init) {
                target = proposeTarget(shell, dialogMessageBox(dialog), folders);
                dialog.setText(ID_TARGET, target);
            } else if (event.type == Type::Close) {
                dialog.end(0);
            } else if (event.type == Type::Command) {
                if (event.id == ui::ID_OK) {
                    finish(dialog);
                } else if (event.id == ui::ID_CANCEL) {
                    dialog.end(0);
                } else if (event.id == ID_MANUAL) {
                    ui::FileDialogOptions options;
                    options.title = "Select your web browser's plugins directory:";
                    options.filterName = "Tavrio Plugin - npvyxrun.so";
                    options.pattern = "npvyxrun.so";
                    options.initialName = dialog.text(ID_TARGET);
                    options.confirmOverwrite = true;
                    const auto chosen = ui::saveFileDialog(dialog.backend(), &dialog, options);
                    // With no file chosen, the field and the dialog stay as they were.
                    if (chosen && !chosen->empty()) {
                        target = *chosen;
                        dialog.setText(ID_TARGET, target);
                        // Choosing a file installs at once, without a press of Finish.
                        finish(dialog);
                    }
                }
            }
        });
    // The dialog has ended by now, so the closing message has no parent window.
    if (result == 1) {
        ui::messageBox(backend, nullptr, SUCCESS_TEXT, SUCCESS_CAPTION);
        return 0;
    }
    ui::messageBox(backend, nullptr, CANCELLED_TEXT, CANCELLED_CAPTION);
    return 1;
}

int runSetupDialog() {
    // Tested before the backend is created; the result 2 tells a missing display from a cancelled
    // installation, which gives 1.
    if (!ui::fltkAvailable()) {
        std::fputs(
            "tavinst: cannot open the setup dialog: no display (DISPLAY is not set or its X "
            "server cannot be reached); use --target PATH to install without one\nTry "
            "'tavinst --help'.\n",
            stderr);
        return 2;
    }
    ui::FltkBackend backend;
    platform::SystemShell shell;
    return runInstallDialog(backend, shell, ownExecutable());
}

}  // namespace vyx::setup

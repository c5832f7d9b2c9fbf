// The setup dialog: proposes the target, installs on Finish or after Manual, reports the end.
#pragma once

namespace vyx::setup {

// Runs the setup dialog until it closes; the program's exit status. Without a display: a
// message on stderr and status 2.
int runSetupDialog();

}  // namespace vyx::setup

#pragma once
// Start-up, the run loop and fatal errors of the program.

namespace sorvane {

/// Runs the program until its window is closed or "Quit" is chosen; returns
/// the exit status. A setup failure ends the process with a message.
int run_app();

}  // namespace sorvane

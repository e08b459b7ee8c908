#pragma once
// Handing work to the GTK main thread from any thread.

#include <functional>

namespace sorvane {

/// Runs `work` on the main thread: at once when called there, else at the
/// next turn of the main loop. The work is released on the thread that runs
/// it, or dropped unrun with the main context.
void post_to_main(std::function<void()> work);

}  // namespace sorvane

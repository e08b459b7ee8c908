#pragma once
// The listener child's side: what the program started by ListenerProcess
// runs (sorvane-helper's `listen` command), already without privileges.

#include "helper/attempts/attempt_listener.hpp"

namespace sorvane::helper::attempts {

// Serves what the daemon sends on `control_fd` (its end of the socket pair,
// control::child_fd in the started program): the sockets to serve and the
// blocked names per uid, and reports the attempts and log lines back. Returns
// 0 once the daemon closes its end; 2 at once when `control_fd` is not such a
// socket or the process runs as root (the parsers never do).
// Makes the process non-dumpable, so other processes of the same uid cannot
// trace it.
int run_listener_child(int control_fd, const ListenerOptions& options = {});

}  // namespace sorvane::helper::attempts

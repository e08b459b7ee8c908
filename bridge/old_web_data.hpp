#pragma once
// Taking over the web view's data that earlier versions left elsewhere.

#include "bridge/data_dir.hpp"

namespace sorvane {

/// Earlier versions left the web view's data in the engine's default places
/// (readable by every local user). Moves each old folder to its new place when
/// that place does not exist yet, or copies it when a move is not possible,
/// and makes the new folders owner-only. An old folder that cannot be taken
/// over is left as it is.
void adopt_old_web_data(const WebDataDirs& old_dirs, const WebDataDirs& new_dirs);

}  // namespace sorvane

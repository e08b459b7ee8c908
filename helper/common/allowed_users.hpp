#pragma once
// Who may talk to the helper: root, and the uids listed in the allowed-users
// file (one number per line, '#' starts a comment). The setup program adds
// users to it; the daemon reads it again for every connection, so a change
// to the file counts at once.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::helper {

std::vector<uid_t> parse_allowed_users(std::string_view text);

// Root always; others when listed in the file at `path` (a missing or
// unreadable file lists nobody).
bool is_allowed_user(uid_t uid, const std::string& path);

// Every uid allowed now: root first, then the file's, each once.
std::vector<uid_t> allowed_users(const std::string& path);

}  // namespace sorvane::helper

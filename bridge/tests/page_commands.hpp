#pragma once
// The command table as the tests expect it: exactly these names are handled.

#include <functional>
#include <set>
#include <string>

namespace sorvane::testing {

/// Every command of the table, including the two the page itself never calls.
inline const std::set<std::string, std::less<>> kPageCommands = {
    "add_block_group",
    "add_blocked_site",
    "add_site_to_group",
    "clear_blocked_attempts",
    "close_browser_tabs_for_group",
    "diagnose_tracking",
    "ensure_blocker_helper",
    "focus_and_maximize_window",
    "get_allowance_status",
    "get_autostart",
    "get_blocked_attempts",
    "get_blocker_status",
    "list_block_groups",
    "list_blocked_sites",
    "list_group_time_usage",
    "notify_phase_end",
    "remove_block_group",
    "remove_blocked_site",
    "set_autostart",
    "set_blocker_enabled",
    "set_site_block_mode",
    "set_site_schedule",
    "set_tray_title",
    "start_session_blocking",
    "stop_session_blocking",
    "uninstall_blocker_helper",
    "update_block_group",
    "use_group_allowance",
};

}  // namespace sorvane::testing

#pragma once
// What the page scheme may serve and how: the mapping from a request path to
// a built-in page file, content types and the content security policy.
// GTK-free, so the path rules are tested without a window.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_info.hpp"

namespace sorvane {

inline constexpr std::string_view kPageScheme = "sorvane";
inline constexpr std::string_view kPageOrigin = "sorvane://app";
inline constexpr std::string_view kPageEntry = "sorvane://app/index.html";
/// Where the page files sit inside the program's resources.
inline const std::string kPageResourceRoot = std::string(kResourceRoot) + "/page/";

/// The policy sent with every page file. The page reaches the core through
/// the script message channel; connect-src names our own origin besides
/// 'self' so that requests to it are allowed however 'self' is matched for
/// a custom scheme.
std::string content_security_policy();

/// The built-in file name for a request path such as "/assets/index.js"
/// ("/" and "" give "index.html"). Nothing for a path that is not a plain
/// relative file path after percent-decoding: "..", ".", empty segments,
/// backslashes, NUL and malformed escapes are refused.
std::optional<std::string> page_file_for(std::string_view request_path);

/// The MIME type for a page file, by its extension.
std::string_view content_type_for(std::string_view file);

/// True for a URI of our own page scheme and host ("sorvane://app/...").
bool is_page_uri(std::string_view uri);

}  // namespace sorvane

/*
 * Decides what the page may load: it maps a request path to a relative file name, picks the
 * content type by extension, builds the content security policy and recognises the page's own
 * addresses. It opens no files; a path it refuses yields no name.
 */
#include "bridge/page_files.hpp"

#include <glib.h>

#include <array>
#include <utility>

namespace sorvane {
namespace {

// Nothing for a broken escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text) {
  gchar* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out = decoded;
  g_free(decoded);
  return out;
}

// Checks each segment between slashes; an empty one is refused as well, so "a//b", "/a" and "a/"
// all fail.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string content_security_policy() {
  static const std::array<std::string_view, 9> directives = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      "connect-src 'self' sorvane://app",
      "font-src 'self' data:",
      "object-src 'none'",
      "frame-ancestors 'none'",
      "base-uri 'self'",
  };
  std::string policy;
  for (std::string_view directive : directives) {
    // Puts the separator between directives only, with none at the start or end.
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

std::optional<std::string> page_file_for(std::string_view request_path) {
  // Decoding must come before the path check: "%2e%2e/x" becomes "../x" and is refused, where the
  // encoded form would pass.
  auto decoded = percent_decode(request_path);
  if (!decoded) return std::nullopt;
  std::string_view path = *decoded;
  // Only one leading slash is dropped, so "/" gives index.html while "//a" leaves "/a", which is
  // refused.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string("index.html");
  if (!is_safe_relative_path(path)) return std::nullopt;
  return std::string(path);
}

std::string_view content_type_for(std::string_view file) {
  static const std::array<std::pair<std::string_view, std::string_view>, 11> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (auto [extension, type] : types) {
    // Case-sensitive, and the name must be longer than the extension: a file called just ".js"
    // gets the fallback type.
    if (file.size() > extension.size() && file.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

bool is_page_uri(std::string_view uri) {
  // The added slash ends the host; without it, a longer host that begins with the same text would
  // match.
  std::string prefix = std::string(kPageOrigin) + "/";
  return uri.starts_with(prefix);
}

}  // namespace sorvane

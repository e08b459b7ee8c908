/*
 * Pins down what each kind of page request may get: the policy text, the built-in file for a path,
 * its content type and the addresses that count as the page's own. The cases share no state and
 * call the functions directly with literal input.
 */
#include "bridge/page_files.hpp"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(PageFiles, PolicyListsTheDirectivesInOrder) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self' sorvane://app; font-src 'self' data:; object-src 'none'; frame-ancestors 'none'; "
            "base-uri 'self'");
}

TEST(PageFiles, MapsRequestPathsToBuiltInFiles) {
  // The leading slash is dropped and escapes are decoded, so "/assets/a%20b.css" gives "assets/a
  // b.css". An empty path counts as "/".
  const std::pair<const char*, const char*> served[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index.js", "assets/index.js"},
      {"/assets/inter-latin-400-normal.woff2", "assets/inter-latin-400-normal.woff2"},
      {"/assets/a%20b.css", "assets/a b.css"},
  };
  for (auto [request, file] : served) EXPECT_EQ(page_file_for(request), std::optional<std::string>(file)) << request;
}

TEST(PageFiles, RefusesEverythingThatIsNotAPlainRelativePath) {
  // Escaped forms are refused like plain ones, so the check must hold for the decoded path:
  // "%2e%2e" is "..", "%5c" a backslash, and "%00" becomes a NUL only on decoding. Broken escapes
  // ("%zz", a cut-off "%2") and empty segments are refused too.
  const char* refused[] = {
      "/../etc/passwd",
      "/assets/../../x",
      "/%2e%2e/etc/passwd",
      "/%2E%2E%2Fsecret",
      "/assets/%2e%2e/x",
      "/./index.html",
      "//etc/passwd",
      "/assets//index.js",
      "/a\\b",
      "/a%5cb",
      "/a%00b",
      "/bad%zzescape",
      "/trailing%2",
      "/assets/",
      "/..",
  };
  for (const char* request : refused) EXPECT_EQ(page_file_for(request), std::nullopt) << request;
}

TEST(PageFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/index.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/index.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("a.woff"), "font/woff");
  EXPECT_EQ(content_type_for("README"), "application/octet-stream");
  // A leading dot starts the name, not an extension.
  EXPECT_EQ(content_type_for(".js"), "application/octet-stream");
}

TEST(PageFiles, RecognisesOnlyOurOwnPageUris) {
  EXPECT_TRUE(is_page_uri("sorvane://app/index.html"));
  EXPECT_TRUE(is_page_uri("sorvane://app/"));
  for (const char* other : {"sorvane://app", "sorvane://other/index.html", "sorvane://apple/x",
                            "https://app/index.html", "about:blank", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(is_page_uri(other)) << other;
  }
}

}  // namespace
}  // namespace sorvane

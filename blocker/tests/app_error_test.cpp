/*
 * Pins the compact JSON form of an error and its debug form, the text that a recorded sync failure
 * is kept as.
 */
#include "blocker/app_error.hpp"

#include <gtest/gtest.h>

namespace sorvane {

TEST(AppError, JsonFormKeepsErrorThenMessageAndDropsMessageForHelperUnreachable) {
  EXPECT_EQ(AppError::tray("tray not found").to_json().dump(), R"({"error":"TrayError","message":"tray not found"})");
  EXPECT_EQ(AppError::helper_unreachable().to_json().dump(), R"({"error":"HelperUnreachable"})");
}

TEST(AppError, DebugFormQuotesAndEscapesTheMessage) {
  EXPECT_EQ(AppError::blocker("helper IPC not available on this platform").debug(),
            "BlockerError(\"helper IPC not available on this platform\")");
  // The quotes and the newline come out as backslash escapes, so the debug form stays on one line.
  EXPECT_EQ(AppError::blocker("say \"hi\"\n").debug(), "BlockerError(\"say \\\"hi\\\"\\n\")");
  EXPECT_EQ(AppError::helper_unreachable().debug(), "HelperUnreachable");
}

}  // namespace sorvane

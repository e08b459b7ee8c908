// The iPhone and iPad wordings belong to the product's fixed texts. On Linux
// the test below is always false and they are never shown; they stay so that
// every platform's page is the same, and nothing should be built on them.

/** Whether a user-agent text is one of Apple's phones or tablets, whose wordings differ. */
export function isMobileUserAgent(userAgent: string): boolean {
  return /iPhone|iPad|iPod/.test(userAgent);
}

/** Decided once, when the script loads. */
export const IS_MOBILE = typeof navigator !== "undefined" && isMobileUserAgent(navigator.userAgent);

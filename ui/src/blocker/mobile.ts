/** Whether a user-agent text is one of Apple's phones or tablets, whose wordings differ. */
export function isMobileUserAgent(userAgent: string): boolean {
  return /iPhone|iPad|iPod/.test(userAgent);
}

/** Decided once, when the script loads. */
export const IS_MOBILE = typeof navigator !== "undefined" && isMobileUserAgent(navigator.userAgent);

import { describe, expect, it } from "vitest";
import blockingNow from "../../../fixtures/blocking-now-cases.json";
import { isBlockingNow } from "./blocking-now";
import type { BlockGroup } from "./types";

type BlockingCase = {
  name: string;
  group: Pick<BlockGroup, "schedule" | "session_blocking" | "daily_limit_minutes">;
  now: { weekday: number; hour: number; minute: number };
  session_active: boolean;
  used_seconds: number;
  extra_time: "none" | "running" | "ended";
  blocked: boolean;
};

describe("isBlockingNow, from the cases the core's rule is tested with", () => {
  // Monday 5 January 2026 and the days after it, local time.
  const at = ({ weekday, hour, minute }: BlockingCase["now"]) => new Date(2026, 0, 5 + weekday, hour, minute);
  const extraTimeEnd = { none: null, running: 10 * 60_000, ended: -10 * 60_000 } as const;

  it.each(blockingNow.cases as BlockingCase[])("$name", (subject) => {
    const now = at(subject.now);
    const limit = subject.group.daily_limit_minutes;
    const shift = extraTimeEnd[subject.extra_time];
    const allowance =
      limit === null
        ? undefined
        : {
            total: limit,
            used_seconds: subject.used_seconds,
            bypass_expires_at: shift === null ? null : new Date(now.getTime() + shift).toISOString(),
          };
    const group = { id: "g", name: "Group", ...subject.group };
    expect(isBlockingNow(group, subject.session_active, allowance, now)).toBe(subject.blocked);
  });
});

import { describe, expect, it } from "vitest";
import { barPercent, byCountDescending, groupNameOfDomain } from "./activity";

describe("activity list", () => {
  it("orders by count, keeping the core's order for equal counts", () => {
    const attempts = [
      { domain: "a.com", count: 2, last_at: 0 },
      { domain: "b.com", count: 9, last_at: 0 },
      { domain: "c.com", count: 2, last_at: 0 },
      { domain: "d.com", count: 5, last_at: 0 },
    ];
    expect(byCountDescending(attempts).map((attempt) => attempt.domain)).toEqual(["b.com", "d.com", "a.com", "c.com"]);
  });

  it("names the group of the last site carrying the domain", () => {
    const groups = [
      { id: "g1", name: "Social", schedule: null, session_blocking: false, daily_limit_minutes: null },
      { id: "g2", name: "News", schedule: null, session_blocking: false, daily_limit_minutes: null },
    ];
    const sites = [
      { id: "1", domain: "x.com", group_id: "g1" },
      { id: "2", domain: "x.com", group_id: "g2" },
      { id: "3", domain: "y.com", group_id: null },
    ];
    expect(groupNameOfDomain("x.com", sites, groups)).toBe("News");
    expect(groupNameOfDomain("y.com", sites, groups)).toBeUndefined();
    expect(groupNameOfDomain("z.com", sites, groups)).toBeUndefined();
  });

  it.each([
    [10, 10, 100],
    [1, 3, 33],
    [2, 3, 67],
    [0, 0, 0],
  ])("a count of %i against %i fills %i%%", (count, leading, percent) => {
    expect(barPercent(count, leading)).toBe(percent);
  });
});

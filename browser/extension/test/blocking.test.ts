import { describe, expect, it } from "vitest";
import {
  blockPageParams,
  blockPagePath,
  blockPageText,
  networkRules,
  parseRules,
  RefusedNavigations,
  ruleFor,
  tabMoves,
  type BlockRule,
} from "../src/blocking";

const BASE = "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb/blocked.html";
const social: BlockRule = { domain: "social.test", group: "Social & fun", reason: "schedule", until: "17:30" };
const mail: BlockRule = { domain: "mail.social.test", group: "Mail", reason: "session", until: null };
const news: BlockRule = { domain: "news.test", group: null, reason: "always", until: null };

/** The parameters the block page reads back from the address a rule gives. */
function pageFor(rule: BlockRule, visit = true, from?: string) {
  return blockPageParams("chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb" + blockPagePath(rule, visit, from), BASE);
}

describe("parseRules", () => {
  it("keeps the usable entries of a rules message in order", () => {
    const message = {
      type: "rules",
      rules: [
        { domain: "social.test", group: "Social & fun", reason: "schedule", until: "17:30" },
        { domain: "Upper.test", group: null, reason: "always", until: null },
        { domain: "news.test", group: "", reason: "always", until: "nonsense" },
        { domain: "x.test", group: "G", reason: "forever", until: null },
        "not an object",
        { domain: "video.test", group: "Fun", reason: "allowance", until: "00:00" },
      ],
    };
    expect(parseRules(message)).toEqual([
      social,
      news,
      { domain: "video.test", group: "Fun", reason: "allowance", until: "00:00" },
    ]);
  });
  it.each([[{ type: "close", id: 1, domains: [] }], [{ type: "rules" }], [null], ["rules"]])(
    "%j is no rules message",
    (message) => expect(parseRules(message)).toBeNull(),
  );
  it("an empty set lifts every block", () => expect(parseRules({ type: "rules", rules: [] })).toEqual([]));
});

describe("networkRules", () => {
  it("redirects top-level navigations of each domain and its subdomains to the block page", () => {
    const [first, second] = networkRules([social, news], "redirect");
    expect(first).toEqual({
      id: 1,
      priority: 1,
      action: { type: "redirect", redirect: { extensionPath: blockPagePath(social, true) } },
      condition: { requestDomains: ["social.test"], resourceTypes: ["main_frame"] },
    });
    expect(second.id).toBe(2);
    expect(second.condition.requestDomains).toEqual(["news.test"]);
  });
  it("only refuses the request in block mode", () => {
    expect(networkRules([social], "block")[0].action).toEqual({ type: "block" });
  });
  it("gives no rule for no block", () => expect(networkRules([], "redirect")).toEqual([]));
});

describe("ruleFor", () => {
  it.each([
    ["https://social.test/feed", social],
    ["http://www.social.test:8080/", social],
    ["https://mail.social.test/inbox", mail],
    ["https://a.mail.social.test/", mail],
    ["https://notsocial.test/", null],
    ["https://social.test.example/", null],
    ["chrome-extension://x/blocked.html?domain=social.test", null],
    [undefined, null],
  ])("%s", (url, rule) => expect(ruleFor(url, [social, mail, news])).toEqual(rule));
});

describe("the block page's address", () => {
  it("carries the rule, whether it was a visit, and the page it replaced", () => {
    expect(pageFor(social, true)).toEqual({ ...social, visit: true, from: null });
    expect(pageFor(news, false, "https://news.test/a?b=1&c")).toEqual({
      ...news,
      visit: false,
      from: "https://news.test/a?b=1&c",
    });
  });
  it.each([
    ["another extension's page", "chrome-extension://other/blocked.html?domain=a.test&reason=always"],
    ["no domain", BASE + "?reason=always"],
    ["a bad domain", BASE + "?domain=a%20b&reason=always"],
    ["an unknown reason", BASE + "?domain=a.test&reason=later"],
    ["not an address", "::"],
  ])("%s is no block page", (_name, url) => expect(blockPageParams(url, BASE)).toBeNull());
  it("never goes back to a page that is not a web page", () => {
    expect(blockPageParams(BASE + "?domain=a.test&reason=always&from=javascript:alert(1)", BASE)?.from).toBeNull();
  });
});

describe("blockPageText", () => {
  it.each([
    [
      social,
      "social.test blocked by Sorvane (Social & fun, until 17:30)",
      "Your group “Social & fun” blocks it until 17:30.",
    ],
    [mail, "mail.social.test blocked by Sorvane (Mail, until the focus session ends)", "Your group “Mail” blocks it until the focus session ends."],
    [news, "news.test blocked by Sorvane (always)", "Sorvane blocks it always."],
    [
      { domain: "video.test", group: "Fun", reason: "allowance", until: "00:00" } as BlockRule,
      "video.test blocked by Sorvane (Fun, until midnight)",
      "Your group “Fun” blocks it until midnight. Today's allowance is used up.",
    ],
    [
      { domain: "work.test", group: "Work", reason: "schedule", until: "00:00" } as BlockRule,
      "work.test blocked by Sorvane (Work, until midnight)",
      "Your group “Work” blocks it until midnight.",
    ],
  ])("%j", (rule, title, detail) => {
    const text = blockPageText(pageFor(rule)!);
    expect(text.title).toBe(title);
    expect(text.heading).toBe(`${rule.domain} is blocked by Sorvane`);
    expect(text.detail).toBe(detail);
  });
});

describe("tabMoves", () => {
  it("switches open tabs of blocked sites and sends lifted block pages back", () => {
    const lifted = "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb" + blockPagePath(news, true, "http://news.test:8080/x");
    const liftedWithoutOrigin = "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb" + blockPagePath(
      { domain: "old.test", group: null, reason: "always", until: null },
      true,
    );
    const stillBlocked = "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb" + blockPagePath(social, true);
    const tabs = [
      { id: 1, url: "https://www.social.test/feed" },
      { id: 2, url: "https://elsewhere.test/" },
      { id: 3, url: lifted },
      { id: 4, url: stillBlocked },
      { id: 5, url: liftedWithoutOrigin },
      { url: "https://social.test/" },
      { id: 6 },
    ];
    expect(tabMoves(tabs, [social], BASE)).toEqual([
      { id: 1, url: blockPagePath(social, false, "https://www.social.test/feed") },
      { id: 3, url: "http://news.test:8080/x" },
      { id: 5, url: "https://old.test/" },
    ]);
  });
});

describe("RefusedNavigations", () => {
  const rules = [social, news];
  const feed = "https://social.test/feed";
  const feedPage = blockPagePath(social, true, feed);
  const feedBlockPage = "chrome-extension://ejnnffpmpcbcnllpfmemlcoeodiljjfb" + feedPage;

  it("sends a refused navigation of a blocked site to its block page as a visit", () => {
    expect(new RefusedNavigations().refused(1, feed, rules)).toBe(feedPage);
    expect(pageFor(social, true, feed)).toMatchObject({ visit: true, from: feed });
  });
  it("leaves pages of sites that are not blocked", () => {
    const refusals = new RefusedNavigations();
    expect(refusals.refused(1, "https://elsewhere.test/", rules)).toBeNull();
    expect(refusals.refused(1, BASE + "?domain=social.test&reason=always", rules)).toBeNull();
    expect(refusals.refused(1, feed, [])).toBeNull();
  });

  // Each step: an event ("error": a navigation error at the address; "shows":
  // the tab shows the address) and the block page it opens, if any.
  type Step = [event: "error" | "shows", tab: number, url: string, opens: string | null];
  it.each<[string, Step[]]>([
    [
      "one refusal reported by an error and by the error page's address opens it once",
      [
        ["error", 1, feed, feedPage],
        ["shows", 1, feed, null],
        ["shows", 1, feedBlockPage, null],
      ],
    ],
    [
      "an error page's address reported twice opens it once",
      [
        ["shows", 1, feed, feedPage],
        ["shows", 1, feed, null],
        ["shows", 1, feedBlockPage, null],
      ],
    ],
    [
      "once the block page shows, the next refusal of the same address counts again",
      [
        ["shows", 1, feed, feedPage],
        ["shows", 1, feedBlockPage, null],
        ["shows", 1, feed, feedPage],
        ["shows", 1, "https://elsewhere.test/", null],
        ["error", 1, feed, feedPage],
      ],
    ],
    [
      "another blocked address before the block page showed opens it again",
      [
        ["error", 1, feed, feedPage],
        ["error", 1, "https://news.test/", blockPagePath(news, true, "https://news.test/")],
      ],
    ],
    [
      "each tab moves on its own",
      [
        ["shows", 1, feed, feedPage],
        ["shows", 2, feed, feedPage],
        ["error", 2, feed, null],
      ],
    ],
  ])("%s", (_name, steps) => {
    const refusals = new RefusedNavigations();
    for (const [event, tab, url, opens] of steps) {
      if (event === "shows") refusals.shows(tab, url);
      expect(refusals.refused(tab, url, rules)).toBe(opens);
    }
  });
  it("a tab whose move failed or that closed moves again on its next refusal", () => {
    const refusals = new RefusedNavigations();
    refusals.refused(1, feed, rules);
    refusals.forget(1);
    expect(refusals.refused(1, feed, rules)).toBe(feedPage);
  });
});

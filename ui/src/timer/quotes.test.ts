import { expect, it } from "vitest";
import { QUOTES, randomQuoteIndex } from "./quotes";

it("holds seven quotations; only the proverbial one is the Stoics', the others name their author", () => {
  expect(QUOTES).toHaveLength(7);
  const texts = QUOTES.map((quote) => quote.text);
  expect(texts).toEqual(
    expect.arrayContaining(["Amor fati.", "The obstacle is the way.", "Memento mori.", "Begin at once to live."]),
  );
  const stoic = QUOTES.filter((quote) => quote.attribution === "Stoic").map((quote) => quote.text);
  expect(stoic).toEqual(["Memento mori."]);
});

it("draws every index from 0 to 6", () => {
  expect([0, 0.5, 0.999].map((r) => randomQuoteIndex(() => r))).toEqual([0, 3, 6]);
});

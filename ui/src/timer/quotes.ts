export type Quote = { text: string; attribution: string };

export const QUOTES: readonly Quote[] = [
  { text: "Amor fati.", attribution: "Marcus Aurelius" },
  { text: "The obstacle is the way.", attribution: "Marcus Aurelius" },
  { text: "Memento mori.", attribution: "Stoic" },
  { text: "Begin at once to live.", attribution: "Seneca" },
  { text: "It is not that we have a short time to live, but that we waste a lot of it.", attribution: "Seneca" },
  { text: "Waste no more time arguing what a good man should be. Be one.", attribution: "Marcus Aurelius" },
  { text: "First say to yourself what you would be; and then do what you have to do.", attribution: "Epictetus" },
];

/** A quotation drawn at random. */
export function randomQuoteIndex(random: () => number = Math.random): number {
  return Math.floor(random() * QUOTES.length);
}

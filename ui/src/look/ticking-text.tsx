/**
 * Text that changes every second, drawn as a new node at each change rather
 * than rewritten in place. WebKitGTK keeps its display link running (frame
 * ticks about 24 times a second between its two processes) for as long as a
 * page rewrites a text node in place every second; a text replaced by a new
 * node leaves it idle.
 */
export function TickingText({ text }: { text: string }) {
  return <span key={text}>{text}</span>;
}

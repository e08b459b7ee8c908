/**
 * The background of the timer, settings and insights views: the gradient, the
 * vignette and two soft glows. `tone` colours the large glow (blue in breaks);
 * `bright` shows it at full strength (a running timer).
 *
 * The glows rest where they are. They cover most of the window, and without
 * compositing WebKit repaints all they cover at every step of a drift: a
 * drift of a few pixels of a very soft edge, which nobody sees, cost a third
 * of everything the idle timer view does.
 */
export function Backdrop(props: { tone?: "focus" | "break"; bright?: boolean }) {
  const tone = props.tone ?? "focus";
  return (
    <div class="view-backdrop" aria-hidden="true">
      <div class="glow glow-main" style={{ opacity: props.bright ? 1 : 0.75 }}>
        <span class="glow-focus" style={{ opacity: tone === "focus" ? 1 : 0 }} />
        <span class="glow-break" style={{ opacity: tone === "break" ? 1 : 0 }} />
      </div>
      <div class="glow glow-second" />
      <div class="view-backdrop-vignette" />
    </div>
  );
}

/**
 * An on/off pill with the role of a switch, named by its label. Click, Enter
 * and Space toggle; Arrow Left switches off and Arrow Right on.
 */
export function Switch(props: { checked: boolean; label: string; onChange: (checked: boolean) => void }) {
  const { checked, onChange } = props;

  function onKeyDown(event: KeyboardEvent) {
    const next = switchKeyResult(event.key, checked);
    if (next === undefined) return;
    event.preventDefault();
    if (next !== checked) onChange(next);
  }

  return (
    // Not a <button>: a button's own Enter/Space activation would toggle a
    // second time after the key handler.
    <div
      role="switch"
      tabIndex={0}
      aria-checked={checked}
      aria-label={props.label}
      class={`switch ${checked ? "is-on" : ""}`}
      onClick={() => onChange(!checked)}
      onKeyDown={onKeyDown}
    >
      <span class="switch-knob" />
    </div>
  );
}

/** What a key does to a switch that is `checked`: its new value, or undefined for keys it ignores. */
export function switchKeyResult(key: string, checked: boolean): boolean | undefined {
  switch (key) {
    case "Enter":
    case " ":
      return !checked;
    case "ArrowLeft":
      return false;
    case "ArrowRight":
      return true;
    default:
      return undefined;
  }
}

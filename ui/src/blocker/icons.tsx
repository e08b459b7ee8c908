// The blocker view's line icons, drawn in the current text colour.
import type { ComponentChildren } from "preact";

function Icon(props: { size?: number; class?: string; children: ComponentChildren }) {
  const size = props.size ?? 16;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      class={props.class}
    >
      {props.children}
    </svg>
  );
}

export function PlusIcon(props: { size?: number }) {
  return (
    <Icon size={props.size}>
      <path d="M12 5v14M5 12h14" />
    </Icon>
  );
}

export function BinIcon() {
  return (
    <Icon size={15}>
      <path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />
    </Icon>
  );
}

export function ChevronDownIcon(props: { class?: string }) {
  return (
    <Icon class={props.class}>
      <path d="M6 9l6 6 6-6" />
    </Icon>
  );
}

// The blocker view's line icons, drawn in the current text colour.
import type { ComponentChildren } from "preact";
import { Icon as LineIcon } from "../look/icons";

// The blocker's icons are a little smaller and bolder than the shared ones.
function Icon(props: { size?: number; class?: string; children: ComponentChildren }) {
  return (
    <LineIcon size={props.size ?? 16} class={props.class} strokeWidth={1.8}>
      {props.children}
    </LineIcon>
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

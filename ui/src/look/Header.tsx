import type { ComponentChildren } from "preact";
import { ChevronLeftIcon } from "./icons";

/**
 * The 56 px header of the views other than the timer: "Back" on the left, the
 * title centred, optional actions on the right.
 */
export function Header(props: { title: string; onBack: () => void; right?: ComponentChildren }) {
  return (
    <header class="relative flex h-14 shrink-0 items-center justify-between px-3">
      <button
        type="button"
        class="btn btn-link z-10 !px-2 !normal-case !tracking-normal !text-[13px]"
        onClick={props.onBack}
      >
        <ChevronLeftIcon />
        Back
      </button>
      <h1 class="pointer-events-none absolute inset-x-0 text-center text-[13px] font-medium tracking-[0.16em] text-ink-2 uppercase">
        {props.title}
      </h1>
      <div class="z-10 flex items-center gap-1">{props.right}</div>
    </header>
  );
}

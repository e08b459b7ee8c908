import { useEffect } from "preact/hooks";
import { ChevronLeftIcon } from "./icons";

/**
 * The 56 px header of the views other than the timer: "Back" on the left and
 * the title centred. Escape goes back too, unless something on the way (an
 * open dialog) has already taken the key.
 */
export function Header(props: { title: string; onBack: () => void }) {
  useEscapeGoesBack(props.onBack);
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
    </header>
  );
}

function useEscapeGoesBack(onBack: () => void) {
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (event.key === "Escape" && !event.defaultPrevented) onBack();
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [onBack]);
}

import { Dialog } from "../look/Dialog";

/** Asks for the one-time helper install while the helper is not ready. */
export function HelperBanner(props: {
  mobile: boolean;
  installing: boolean;
  installError: string | null;
  onInstall: () => void;
  onOpenSetup: () => void;
}) {
  const { mobile, installing } = props;
  const label = installing
    ? mobile
      ? "Requesting…"
      : "Setting up…"
    : mobile
      ? "Request Permission"
      : "Install Helper";
  return (
    <section class="rounded-3 border border-accent-edge bg-accent-soft p-4">
      <p class="text-[13px] leading-relaxed text-ink-2">
        {mobile
          ? "Sorvane needs Family Controls permission to block websites. This uses iOS Screen Time — your browsing data is never read."
          : "Sorvane needs one-time permission to install a local helper. Your browsing data is never read."}
      </p>
      {props.installError && <p class="mt-2 text-[12px] text-red-300">{props.installError}</p>}
      <button
        type="button"
        class="btn btn-primary mt-3 !min-h-9 !px-5"
        disabled={installing}
        onClick={mobile ? props.onInstall : props.onOpenSetup}
      >
        {label}
      </button>
    </section>
  );
}

// The setup texts are the product's fixed wording. Only the words that would
// be untrue of the Linux helper differ (this computer rather than a Mac; it
// issues no certificate, it counts blocked attempts): keep the rest word for word.
const SETUP_STEPS = [
  {
    number: "①",
    title: "Install a system helper",
    text: "A small daemon runs in the background with the sole ability to edit your hosts file. It restarts automatically with this computer.",
  },
  {
    number: "②",
    title: "Manage your hosts file",
    text: "Blocked domains are redirected to 127.83.86.1, making them unreachable in every browser and app.",
  },
  {
    number: "③",
    title: "Count blocked attempts",
    text: "Attempts to open a blocked site reach a small local listener that counts them by name for the Activity tab.",
  },
] as const;

/** Explains what installing the helper does before it runs. */
export function SetupDialog(props: { onSetUp: () => void; onCancel: () => void }) {
  return (
    <Dialog label="Set Up Sorvane Blocker" onEscape={props.onCancel}>
      <div class="flex flex-col items-center text-center">
        <div
          class="flex h-14 w-14 items-center justify-center rounded-full bg-accent-soft text-[26px]"
          aria-hidden="true"
        >
          🛡️
        </div>
        <h2 class="mt-3 text-[18px] font-medium text-ink-1">Set Up Sorvane Blocker</h2>
        <p class="mt-1 text-[13px] text-ink-3">One-time authorization required</p>
      </div>
      <ol class="mt-5 flex flex-col gap-3">
        {SETUP_STEPS.map((step) => (
          <li class="flex gap-3">
            <span class="text-[18px] leading-none text-red-400" aria-hidden="true">
              {step.number}
            </span>
            <div>
              <p class="text-[14px] font-medium text-ink-1">{step.title}</p>
              <p class="mt-0.5 text-[12px] leading-relaxed text-ink-3">{step.text}</p>
            </div>
          </li>
        ))}
      </ol>
      <p class="mt-5 text-[11px] leading-relaxed text-ink-4">
        Sorvane never reads or transmits your browsing data. Everything runs locally on this computer.
      </p>
      <div class="mt-5 flex flex-col gap-2">
        <button type="button" class="btn btn-primary" onClick={props.onSetUp}>
          Set Up Now
        </button>
        <button type="button" class="btn btn-link" onClick={props.onCancel}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}

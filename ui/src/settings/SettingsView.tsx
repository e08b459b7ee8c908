import { Backdrop } from "../look/Backdrop";
import { Header } from "../look/Header";
import { usePrefersReducedMotion, useViewEntrance } from "../look/motion";
import { Stepper, type StepperRange } from "../look/Stepper";
import { Switch } from "../look/Switch";
import type { Config } from "./config";
import { useLoginStart, type LoginStartCommands } from "./use-login-start";

type MinuteField = "focusMinutes" | "breakMinutes" | "longBreakMinutes";
type SwitchField = "soundEnabled" | "trayEnabled" | "autoFocusOnPhaseEnd" | "notifyOnPhaseEnd" | "commitmentLockdown";

export const STEPPERS: { field: MinuteField; label: string; range: StepperRange }[] = [
  { field: "focusMinutes", label: "Focus", range: { min: 5, max: 90, step: 5 } },
  { field: "breakMinutes", label: "Break", range: { min: 1, max: 30, step: 1 } },
  { field: "longBreakMinutes", label: "Long Break", range: { min: 5, max: 60, step: 5 } },
];

export const SWITCHES: { field: SwitchField; label: string }[] = [
  { field: "soundEnabled", label: "Sound" },
  // The product's fixed label on every platform; on Linux it is the tray's title.
  { field: "trayEnabled", label: "Menu bar timer" },
  { field: "autoFocusOnPhaseEnd", label: "Focus window on phase end" },
  { field: "notifyOnPhaseEnd", label: "Notify on phase end" },
  { field: "commitmentLockdown", label: "Commitment Lockdown" },
];

export function SettingsView(props: {
  config: Config;
  onUpdate: (change: Partial<Config>) => void;
  onBack: () => void;
  /** Where the "Start at login" switch reads and writes; the core's commands unless a test passes its own. */
  loginStart?: LoginStartCommands;
}) {
  const { config, onUpdate, onBack } = props;
  const [startAtLogin, setStartAtLogin] = useLoginStart(props.loginStart);
  const reducedMotion = usePrefersReducedMotion();
  const entrance = useViewEntrance(reducedMotion);

  return (
    <div
      class={`relative flex h-full flex-col overflow-hidden ${entrance.className}`}
      onAnimationEnd={entrance.onAnimationEnd}
      ref={entrance.ref}
    >
      <Backdrop />
      <div class="relative z-10">
        <Header title="Settings" onBack={onBack} />
      </div>
      <main class="relative z-10 flex min-h-0 flex-1 flex-col overflow-y-auto px-6">
        <div class="content-column my-auto divide-y divide-white/[0.07] py-6">
          {STEPPERS.map(({ field, label, range }) => (
            <div key={field} class="py-7">
              <Stepper
                label={label}
                value={config[field]}
                unit="min"
                range={range}
                onChange={(value) => onUpdate({ [field]: value })}
              />
            </div>
          ))}
          {SWITCHES.map(({ field, label }) => (
            <div key={field} class="py-7">
              <SwitchRow label={label} checked={config[field]} onChange={(checked) => onUpdate({ [field]: checked })} />
              {field === "commitmentLockdown" && (
                <p class="mt-3 max-w-[360px] text-[12px] leading-relaxed text-ink-3">
                  Disabling the blocker will require a 30-second hold and typing
                  <span class="font-semibold text-ink-1"> OFF</span>. Designed for the moment your willpower is highest.
                </p>
              )}
            </div>
          ))}
          <div class="py-7">
            <SwitchRow label="Start at login" checked={startAtLogin} onChange={setStartAtLogin} />
          </div>
        </div>
      </main>
    </div>
  );
}

function SwitchRow(props: { label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  const { label, checked, onChange } = props;
  return (
    <div class="flex items-center justify-between gap-4">
      <span class="text-[11px] font-medium tracking-[0.2em] text-ink-2 uppercase">{label}</span>
      <Switch label={label} checked={checked} onChange={onChange} />
    </div>
  );
}

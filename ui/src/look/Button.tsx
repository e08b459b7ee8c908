import type { ComponentChildren, JSX } from "preact";

export type ButtonKind = "primary" | "ghost" | "link";

type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "type"> & {
  kind: ButtonKind;
  disabled?: boolean;
  children?: ComponentChildren;
};

/** The page's buttons: primary (red pill), ghost (faint fill, thin border) and link (text only). */
export function Button({ kind, class: extra, className, ...rest }: ButtonProps) {
  const classes = ["btn", `btn-${kind}`, extra, className].filter(Boolean).join(" ");
  return <button type="button" class={classes} {...rest} />;
}

type IconButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "type"> & {
  label: string;
  children: ComponentChildren;
};

/** A square icon button; `label` is its accessible name. */
export function IconButton({ label, class: extra, className, ...rest }: IconButtonProps) {
  const classes = ["btn", "btn-icon", extra, className].filter(Boolean).join(" ");
  return <button type="button" aria-label={label} title={label} class={classes} {...rest} />;
}

import { Component, type ComponentChildren } from "preact";
import { errorText } from "../core/error-text";
import { Button } from "../look/Button";

type Props = { onBack?: () => void; children: ComponentChildren };
type State = { failure: { error: unknown } | null };

/**
 * Holds one view: when the view fails to draw, this shows why in its place,
 * and the rest of the page (the timer, the shortcuts, the toast) carries on.
 * The page root keys it by view, so opening another view starts afresh.
 */
export class ViewBoundary extends Component<Props, State> {
  state: State = { failure: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failure: { error } };
  }

  render() {
    const { failure } = this.state;
    if (!failure) return this.props.children;
    const { onBack } = this.props;
    return (
      <div role="alert" class="flex h-full flex-col items-center justify-center gap-3 px-6 text-center">
        <p class="text-[15px] text-ink-1">This view could not be shown</p>
        <p class="max-w-[420px] text-[12px] break-words text-ink-3">{errorText(failure.error)}</p>
        {onBack ? (
          <Button kind="ghost" onClick={onBack}>
            Back
          </Button>
        ) : (
          <Button kind="ghost" onClick={() => this.setState({ failure: null })}>
            Try again
          </Button>
        )}
      </div>
    );
  }
}

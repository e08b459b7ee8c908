import { Component, type ComponentType } from "preact";

function sameProps(a: object, b: object): boolean {
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((key) => Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

/**
 * `Inner`, drawn again only when one of its props changes. The timer view is
 * drawn once a second; what did not change then costs nothing, not even a
 * comparison of its elements. For components without children only: children
 * are new on every draw.
 */
export function still<P extends object>(Inner: ComponentType<P>): ComponentType<P> {
  class Still extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !sameProps(this.props, next);
    }
    override render(props: P) {
      return <Inner {...props} />;
    }
  }
  return Still as unknown as ComponentType<P>;
}

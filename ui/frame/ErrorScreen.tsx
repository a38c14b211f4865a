// The root's error boundary: any rendering failure below it replaces the whole page
// with the error screen (fixed dark, whatever the theme), written to the console and
// to the core's log. There is no way back but restarting the program.

import { Component, type ComponentChildren } from "preact";
import { logPageError } from "./pageErrors";

interface Props {
  children: ComponentChildren;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: { componentStack?: string }) {
    console.error("Quillon crashed:", error, info?.componentStack ?? "");
    logPageError("Quillon crashed", error);
  }

  render() {
    return this.state.failed ? <ErrorScreen error={this.state.error} /> : this.props.children;
  }
}

export function ErrorScreen({ error }: { error: unknown }) {
  const message = error instanceof Error ? error.message || String(error) : String(error);
  const stack = error instanceof Error ? error.stack : undefined;
  return (
    <div class="error-screen" role="alert">
      <h1 class="error-screen__title">Quillon hit an error</h1>
      <div class="error-screen__message">{message}</div>
      {stack && <div class="error-screen__stack">{stack}</div>}
    </div>
  );
}

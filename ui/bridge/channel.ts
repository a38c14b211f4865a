// The page's one connection to the native process. Calls go out through the
// web view's script message handler and resolve with the host's reply; the host
// pushes events and state snapshots by calling `window.__quillonReceive`.
// Everything here runs on the page's single thread.

export interface BridgeError {
  message: string;
  code?: string;
  status?: number;
  data?: unknown;
  /** A failure to get market data: shown with its message alone. */
  marketData?: boolean;
}

export type Reply = { ok: true; value: unknown } | { ok: false; error: BridgeError };

export type Incoming = { event: string; payload: unknown } | { state: string; value: unknown };

export interface CallMessage {
  id: number;
  method: string;
  params: unknown;
}

/** Where calls go. Production uses the web view's handler; tests use a fake. */
export interface Transport {
  post(message: CallMessage): Promise<Reply>;
}

/** A failed call, carrying the host's error object. */
export class CallError extends Error {
  readonly code?: string;
  readonly status?: number;
  readonly data?: unknown;
  readonly marketData: boolean;
  constructor(error: BridgeError) {
    super(error.message);
    this.name = "CallError";
    this.code = error.code;
    this.status = error.status;
    this.data = error.data;
    this.marketData = error.marketData === true;
  }
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quillon?: { postMessage(message: unknown): Promise<unknown> } } };
    __quillonReceive?: (message: Incoming) => void;
  }
}

/** The transport of the real window. Fails every call when the page runs outside it. */
export function webViewTransport(): Transport {
  return {
    async post(message) {
      const handler = window.webkit?.messageHandlers?.quillon;
      if (!handler) {
        return { ok: false, error: { message: "The Quillon host is not available", code: "NoHost" } };
      }
      return (await handler.postMessage(message)) as Reply;
    },
  };
}

export type Unlisten = () => void;
type EventHandler = (payload: unknown) => void;
type StateHandler = (value: unknown) => void;

/**
 * The page-side dispatcher: numbered calls, event listeners and the latest value of
 * every named state. There is one per page; `receive` is what the host calls.
 */
export class Channel {
  private nextId = 1;
  private readonly eventHandlers = new Map<string, Set<EventHandler>>();
  private readonly stateHandlers = new Map<string, Set<StateHandler>>();
  private readonly states = new Map<string, unknown>();
  private readonly asking = new Map<string, Promise<unknown>>();

  constructor(private readonly transport: Transport) {}

  /** Calls a host or core method; resolves with its value or rejects with a CallError. */
  async call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
    const reply = await this.transport.post({ id: this.nextId++, method, params });
    if (reply.ok) return reply.value as T;
    throw new CallError(reply.error);
  }

  /** Delivers one message from the host. */
  receive(message: Incoming): void {
    if ("event" in message) {
      for (const handler of [...(this.eventHandlers.get(message.event) ?? [])]) handler(message.payload);
    } else if ("state" in message) {
      this.keepState(message.state, message.value);
    }
  }

  private keepState(name: string, value: unknown): void {
    this.states.set(name, value);
    for (const handler of [...(this.stateHandlers.get(name) ?? [])]) handler(value);
  }

  /** Adds a local event handler; the returned function removes it and is safe to call twice. */
  addEventHandler(event: string, handler: EventHandler): Unlisten {
    let set = this.eventHandlers.get(event);
    if (!set) this.eventHandlers.set(event, (set = new Set()));
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set!.delete(entry);
    };
  }

  /** The last value of a named state, or undefined before the first snapshot. */
  latestState(name: string): unknown {
    return this.states.get(name);
  }

  /**
   * The latest value of a named state, asking the core for the one it holds when no
   * snapshot has come yet (one question at a time per name). A held value becomes the
   * latest, and its watchers hear it, unless a snapshot arrived meanwhile (that one is
   * newer); a state the core holds none of stays unknown and resolves as null.
   */
  fetchState(name: string): Promise<unknown> {
    if (this.states.has(name)) return Promise.resolve(this.states.get(name));
    let asked = this.asking.get(name);
    if (!asked) {
      asked = this.call("state.get", { name })
        .then((held) => {
          if (this.states.has(name)) return this.states.get(name);
          if (held !== null) this.keepState(name, held);
          return held;
        })
        .finally(() => this.asking.delete(name));
      this.asking.set(name, asked);
    }
    return asked;
  }

  /** Calls the handler with every new snapshot of a named state. */
  watchState(name: string, handler: StateHandler): Unlisten {
    let set = this.stateHandlers.get(name);
    if (!set) this.stateHandlers.set(name, (set = new Set()));
    const entry: StateHandler = (value) => handler(value);
    set.add(entry);
    return () => {
      set!.delete(entry);
    };
  }
}

let installed: Channel | undefined;

/** The page's channel, created on first use and wired to the host's delivery function. */
export function channel(): Channel {
  if (!installed) {
    const created = new Channel(webViewTransport());
    window.__quillonReceive = (message) => created.receive(message);
    installed = created;
  }
  return installed;
}

// The one module that talks to the desktop shell's page bridge.
import { strip_error_prefix } from "./logic/errors";

export type Args = Record<string, unknown>;

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  invoke(cmd: string, args?: Args): Promise<unknown>;
  transformCallback(callback: (value: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  label: string;
}

declare global {
  interface Window {
    __LARKSCRIB__?: ShellBridge;
  }
}

// Computed once, when the page script loads: outside the shell (a plain browser) there is no
// bridge and every call fails.
export const in_desktop_shell: boolean =
  typeof window !== "undefined" && window.__LARKSCRIB__ !== undefined;

const NO_BRIDGE = "the desktop shell's bridge is not available";

function shell_bridge(): ShellBridge {
  const bridge = typeof window !== "undefined" ? window.__LARKSCRIB__ : undefined;
  if (bridge === undefined) throw NO_BRIDGE;
  return bridge;
}

// The bridge's own call: a failure arrives exactly as the native side sent it.
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  try {
    return shell_bridge().invoke(cmd, args) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

// The pages' usual call: a failure becomes an Error whose message lacks one leading "Error: ",
// so that String(error) reads "Error: " and the message.
export async function invoke_command<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (failure) {
    throw new Error(strip_error_prefix(String(failure)));
  }
}

export type Unsubscribe = () => Promise<void>;

// Subscribes `handler` to an event from any source; settles with the unsubscribe operation once
// the shell has answered.
export async function listen_event<T>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unsubscribe> {
  const bridge = shell_bridge();
  const callback = bridge.transformCallback((record: EventRecord<T>) => handler(record.payload));
  let eventId: number;
  try {
    eventId = (await bridge.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callback,
    })) as number;
  } catch (failure) {
    bridge.unregisterCallback(callback);
    throw failure;
  }
  return async () => {
    bridge.unregisterCallback(callback);
    await bridge.invoke("plugin:event|unlisten", { event, eventId });
  };
}

export function own_window_label(): string {
  return shell_bridge().label;
}

export function close_own_window(): Promise<unknown> {
  try {
    return invoke("plugin:window|close", { label: own_window_label() });
  } catch (failure) {
    return Promise.reject(failure);
  }
}

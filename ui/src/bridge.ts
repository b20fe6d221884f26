// The page's way to the native side: the shell injects `window.__VESSMARK__` before any page
// script runs, with `invoke` (a named command, answered by a promise) and `listen` (events).

export type Unlisten = () => void;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Unlisten;
}

declare global {
  interface Window {
    __VESSMARK__?: ShellBridge;
  }
}

export const missingBridgeText = "the launcher's page bridge is missing";

// The bridge of `host` (the page's window by default). Outside the launcher (a plain browser, a
// test) there is none, and every call fails with one clear text instead of a TypeError.
export function bridgeOf(host: { __VESSMARK__?: ShellBridge } = window): ShellBridge {
  const bridge = host.__VESSMARK__;
  if (bridge) return bridge;
  return {
    invoke: () => Promise.reject(missingBridgeText),
    listen: () => () => {},
  };
}

// Calls a command; the promise rejects with the native error text unchanged.
export function invoke<T>(command: string, args?: Record<string, unknown>, host?: { __VESSMARK__?: ShellBridge }): Promise<T> {
  return bridgeOf(host).invoke(command, args ?? {}) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void, host?: { __VESSMARK__?: ShellBridge }): Unlisten {
  return bridgeOf(host).listen(event, (e) => handler(e.payload as T));
}

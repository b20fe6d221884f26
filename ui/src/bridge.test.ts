import { describe, expect, it } from "vitest";
import { bridgeOf, invoke, listen, missingBridgeText, type ShellBridge, type ShellEvent } from "./bridge";

function fakeBridge(answers: Record<string, unknown>) {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  const bridge: ShellBridge = {
    invoke(command, args) {
      calls.push([command, args]);
      return command in answers ? Promise.resolve(answers[command]) : Promise.reject(`unknown command ${command}`);
    },
    listen(event, handler) {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  return { host: { __VESSMARK__: bridge }, calls, handlers };
}

describe("the page bridge", () => {
  it("passes the command name and an argument object, and resolves with the answer", async () => {
    const fake = fakeBridge({ get_config: { siteUrl: "https://example.test" } });
    await expect(invoke("get_config", undefined, fake.host)).resolves.toEqual({ siteUrl: "https://example.test" });
    expect(fake.calls).toEqual([["get_config", {}]]);
  });

  it("rejects with the native error text unchanged", async () => {
    const fake = fakeBridge({});
    await expect(invoke("launch_game", { world: 1 }, fake.host)).rejects.toBe("unknown command launch_game");
  });

  it("hands listeners the payload and lets them stop listening", () => {
    const fake = fakeBridge({});
    const seen: unknown[] = [];
    const stop = listen<{ world: number }>("deep-link", (payload) => seen.push(payload), fake.host);
    fake.handlers.get("deep-link")?.({ event: "deep-link", payload: { world: 7 } });
    stop();
    expect(seen).toEqual([{ world: 7 }]);
    expect(fake.handlers.has("deep-link")).toBe(false);
  });

  it("fails every call with one clear text outside the launcher", async () => {
    await expect(bridgeOf({}).invoke("get_config")).rejects.toBe(missingBridgeText);
    expect(() => listen("deep-link", () => {}, {})()).not.toThrow();
  });
});

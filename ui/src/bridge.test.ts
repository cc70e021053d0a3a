// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { MockBridge } from "./testing/mock_bridge";

async function load_bridge(bridge: MockBridge | undefined) {
  window.__LARKSCRIB__ = bridge;
  vi.resetModules();
  return import("./bridge");
}

afterEach(() => {
  delete window.__LARKSCRIB__;
});

describe("invoke_command and invoke", () => {
  it.each([
    ["Error: PTT hotkey is unavailable: same as cancel hotkey", "PTT hotkey is unavailable: same as cancel hotkey"],
    ["Cancel hotkey is unavailable: Failed to register shortcut: x", "Cancel hotkey is unavailable: Failed to register shortcut: x"],
    ["Error: Error: twice", "Error: twice"],
    ["  Error: not at the start", "  Error: not at the start"],
    ["error: lower case", "error: lower case"],
  ])("a failure %j reaches invoke_command callers as %j", async (failure, message) => {
    const bridge = new MockBridge().answer("update_settings", () => {
      throw failure;
    });
    const { invoke, invoke_command } = await load_bridge(bridge);
    const error = await invoke_command("update_settings", { settings: {} }).catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(message);
    expect(String(error)).toBe(`Error: ${message}`);
    await expect(invoke("update_settings")).rejects.toBe(failure);
  });

  it("turns an error object into its text before removing the prefix", async () => {
    const bridge = new MockBridge().answer("get_settings", () => {
      throw new Error("settings rwlock poisoned");
    });
    const { invoke_command } = await load_bridge(bridge);
    await expect(invoke_command("get_settings")).rejects.toThrow(/^settings rwlock poisoned$/);
  });

  it("sends an empty object for a command without arguments and passes replies through", async () => {
    const bridge = new MockBridge().answer("get_settings", () => ({ language: "de" }));
    const { invoke_command, in_desktop_shell } = await load_bridge(bridge);
    expect(in_desktop_shell).toBe(true);
    expect(await invoke_command("get_settings")).toEqual({ language: "de" });
    expect(bridge.calls).toEqual([{ cmd: "get_settings", args: {} }]);
  });

  it("fails every call and subscription outside the shell", async () => {
    const { invoke, invoke_command, listen_event, close_own_window, in_desktop_shell } = await load_bridge(undefined);
    expect(in_desktop_shell).toBe(false);
    await expect(invoke("get_settings")).rejects.toBeDefined();
    await expect(invoke_command("get_settings")).rejects.toBeInstanceOf(Error);
    await expect(listen_event("audio-level", () => undefined)).rejects.toBeDefined();
    await expect(close_own_window()).rejects.toBeDefined();
  });
});

describe("listen_event", () => {
  it("subscribes with a callback id, hands payloads to the handler and unsubscribes", async () => {
    const bridge = new MockBridge().answer("plugin:event|listen", () => 17).answer("plugin:event|unlisten", () => null);
    const { listen_event } = await load_bridge(bridge);
    const seen: number[] = [];
    const unsubscribe = await listen_event<number>("audio-level", (level) => seen.push(level));
    const listen = bridge.calls[0];
    expect(listen.cmd).toBe("plugin:event|listen");
    expect(listen.args).toEqual({ event: "audio-level", target: { kind: "Any" }, handler: expect.any(Number) });
    bridge.emit("audio-level", 0.4);
    expect(seen).toEqual([0.4]);

    await unsubscribe();
    expect(bridge.calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "audio-level", eventId: 17 } });
    bridge.emit("audio-level", 0.9);
    expect(seen).toEqual([0.4]);
    expect(bridge.live_callbacks()).toBe(0);
  });

  it("leaves no callback behind when the shell refuses the subscription", async () => {
    const bridge = new MockBridge();
    const { listen_event } = await load_bridge(bridge);
    await expect(listen_event("audio-level", () => undefined)).rejects.toBe("command plugin:event|listen not found");
    expect(bridge.live_callbacks()).toBe(0);
  });

  it("closes the page's own window by its label", async () => {
    const bridge = new MockBridge().answer("plugin:window|close", () => null);
    bridge.label = "onboarding";
    const { close_own_window } = await load_bridge(bridge);
    await close_own_window();
    expect(bridge.calls).toEqual([{ cmd: "plugin:window|close", args: { label: "onboarding" } }]);
  });
});

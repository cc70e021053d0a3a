// @vitest-environment jsdom
import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MockBridge } from "../testing/mock_bridge";

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__LARKSCRIB__;
  vi.useRealTimers();
});

async function load(bridge: MockBridge | undefined) {
  window.__LARKSCRIB__ = bridge;
  vi.resetModules();
  return {
    ...(await import("./HotkeyField")),
    ...(await import("./ToggleSwitch")),
  };
}

function buttons() {
  const [capture, reset] = Array.from(root.querySelectorAll("button"));
  return { capture, reset };
}

function key(target: Element, type: "keydown" | "keyup", init: KeyboardEventInit) {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
}

describe("HotkeyField", () => {
  it("suspends the hotkeys, swallows keys while capturing and reports the combination", async () => {
    const bridge = new MockBridge().answer("suspend_hotkeys", () => null).answer("resume_hotkeys", () => null);
    const { HotkeyField } = await load(bridge);
    const reported: string[] = [];
    const outside = vi.fn();
    root.addEventListener("keydown", outside);
    function Host() {
      const [value, setValue] = useState("Ctrl+Shift+Space");
      return <HotkeyField value={value} onChange={(v) => (reported.push(v), setValue(v))} />;
    }
    act(() => render(<Host />, root));
    const { capture } = buttons();
    expect(capture.textContent).toBe("Ctrl+Shift+Space");

    act(() => capture.click());
    expect(document.activeElement).toBe(capture);
    expect(capture.textContent).toBe("Press keys...");
    expect(bridge.commands()).toEqual(["suspend_hotkeys"]);

    expect(key(capture, "keydown", { key: "Tab", code: "Tab" }).defaultPrevented).toBe(true);
    expect(key(capture, "keyup", { key: "Tab", code: "Tab" }).defaultPrevented).toBe(true);
    key(capture, "keydown", { key: "Alt", code: "AltLeft", altKey: true });
    key(capture, "keydown", { key: "k", code: "KeyK", altKey: true, ctrlKey: true });
    expect(outside).not.toHaveBeenCalled();
    expect(reported).toEqual(["Ctrl+Alt+K"]);
    expect(capture.textContent).toBe("Ctrl+Alt+K");
    expect(bridge.commands()).toEqual(["suspend_hotkeys", "resume_hotkeys"]);

    // Not capturing: keys pass as usual.
    expect(key(capture, "keydown", { key: "Tab", code: "Tab" }).defaultPrevented).toBe(false);
    expect(outside).toHaveBeenCalledTimes(1);
  });

  it("takes the focus back within 500 ms of the click and ends the capture after that", async () => {
    vi.useFakeTimers({ toFake: ["Date", "requestAnimationFrame"] });
    const bridge = new MockBridge().answer("suspend_hotkeys", () => null).answer("resume_hotkeys", () => null);
    const { HotkeyField } = await load(bridge);
    const other = document.createElement("input");
    document.body.append(other);
    act(() => render(<HotkeyField value="Ctrl+J" onChange={() => undefined} />, root));
    const { capture } = buttons();

    act(() => capture.click());
    vi.advanceTimersByTime(200);
    act(() => other.focus());
    act(() => void vi.advanceTimersToNextFrame());
    expect(document.activeElement).toBe(capture);
    expect(capture.textContent).toBe("Press keys...");

    vi.advanceTimersByTime(400);
    act(() => other.focus());
    act(() => void vi.advanceTimersToNextFrame());
    expect(document.activeElement).toBe(other);
    expect(capture.textContent).toBe("Ctrl+J");
    expect(bridge.commands()).toEqual(["suspend_hotkeys", "resume_hotkeys"]);
    other.remove();
  });

  it("resets to an empty push-to-talk shortcut, shown as Not set, without the click going further", async () => {
    const { HotkeyField } = await load(undefined);
    const clicks = vi.fn();
    root.addEventListener("click", clicks);
    function Host() {
      const [value, setValue] = useState("Ctrl+P");
      return <HotkeyField value={value} defaultValue="" onChange={setValue} />;
    }
    act(() => render(<Host />, root));
    act(() => buttons().reset.click());
    expect(buttons().capture.textContent).toBe("Not set");
    expect(clicks).not.toHaveBeenCalled();
  });

  it("captures outside the shell without sending any command", async () => {
    const { HotkeyField } = await load(undefined);
    const reported: string[] = [];
    act(() => render(<HotkeyField value="" defaultValue="Escape" allowSingleKey onChange={(v) => reported.push(v)} />, root));
    const { capture } = buttons();
    expect(capture.textContent).toBe("Not set");
    act(() => capture.click());
    key(capture, "keydown", { key: "a", code: "KeyA" });
    key(capture, "keydown", { key: "Escape", code: "Escape" });
    expect(reported).toEqual(["Escape"]);
  });
});

describe("ToggleSwitch", () => {
  it("is a switch that asks for the opposite value and changes nothing by itself", async () => {
    const { ToggleSwitch } = await load(undefined);
    const changes: boolean[] = [];
    act(() => render(<ToggleSwitch checked onChange={(v) => changes.push(v)} />, root));
    const button = root.querySelector("button")!;
    expect(button.getAttribute("role")).toBe("switch");
    expect(button.getAttribute("aria-checked")).toBe("true");
    act(() => button.click());
    act(() => button.click());
    expect(changes).toEqual([false, false]);
    expect(button.getAttribute("aria-checked")).toBe("true");
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { HotkeyCapture, type CaptureOptions } from "./capture";
import type { KeyPress } from "./hotkeys";

class Host {
  clock = 1000;
  events: string[] = [];
  now = () => this.clock;
  suspend_hotkeys = () => this.events.push("suspend");
  resume_hotkeys = () => this.events.push("resume");
  report = (text: string) => this.events.push(`report ${text}`);
  refocus_later = () => this.events.push("refocus");
  changed = () => undefined;
}

function key(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

const MAIN: CaptureOptions = { value: "Ctrl+Shift+Space", defaultValue: "Ctrl+Shift+Space", allowSingleKey: false };

describe("HotkeyCapture", () => {
  let host: Host;
  beforeEach(() => {
    host = new Host();
  });

  it("suspends on start, reports the accepted combination and resumes", () => {
    const field = new HotkeyCapture(host, MAIN);
    field.start();
    expect(field.display).toBe("Press keys...");
    expect(field.press(key("Control", "ControlLeft", { ctrlKey: true }))).toBe(true);
    expect(field.press(key("a", "KeyA"))).toBe(true); // no modifier: not accepted
    expect(field.capturing).toBe(true);
    expect(field.press(key("k", "KeyK", { ctrlKey: true, altKey: true }))).toBe(true);
    expect(field.capturing).toBe(false);
    expect(field.display).toBe("Ctrl+Alt+K");
    expect(host.events).toEqual(["suspend", "report Ctrl+Alt+K", "resume"]);
  });

  it("lets presses and releases pass when not capturing", () => {
    const field = new HotkeyCapture(host, MAIN);
    expect(field.press(key("Tab", "Tab"))).toBe(false);
    expect(field.release()).toBe(false);
    field.start();
    expect(field.release()).toBe(true);
    expect(host.events).toEqual(["suspend"]);
  });

  it("takes the focus back within the grace time and gives up after it", () => {
    const field = new HotkeyCapture(host, { ...MAIN, value: "Alt+F1" });
    field.start();
    host.clock += 499;
    field.blur();
    expect(field.capturing).toBe(true);
    expect(host.events).toEqual(["suspend", "refocus"]);
    host.clock += 1;
    field.blur();
    expect(field.capturing).toBe(false);
    expect(field.display).toBe("Alt+F1");
    expect(host.events).toEqual(["suspend", "refocus", "resume"]);
  });

  it("measures the grace time from the latest click", () => {
    const field = new HotkeyCapture(host, MAIN);
    field.start();
    host.clock += 800;
    field.start();
    host.clock += 300;
    field.blur();
    expect(field.capturing).toBe(true);
    expect(host.events).toEqual(["suspend", "suspend", "refocus"]);
  });

  it("shows the default after a late blur when no value is set", () => {
    const field = new HotkeyCapture(host, { value: "", defaultValue: "Escape", allowSingleKey: true });
    field.start();
    host.clock += 600;
    field.blur();
    expect(field.display).toBe("Escape");
    expect(host.events).not.toContain("report Escape");
  });

  it("reports the default on Reset, ending a running capture", () => {
    const field = new HotkeyCapture(host, { value: "Ctrl+P", defaultValue: "", allowSingleKey: false });
    field.reset();
    expect(host.events).toEqual(["report "]);
    field.start();
    field.reset();
    expect(field.capturing).toBe(false);
    expect(field.display).toBe("");
    expect(host.events).toEqual(["report ", "suspend", "report ", "resume"]);
  });

  it("follows a new value and resumes the hotkeys when it goes away mid-capture", () => {
    const field = new HotkeyCapture(host, MAIN);
    field.update({ ...MAIN, value: "Ctrl+J" });
    expect(field.display).toBe("Ctrl+J");
    field.update({ ...MAIN, value: "" });
    expect(field.display).toBe("Ctrl+Shift+Space");
    field.start();
    field.dispose();
    field.dispose();
    expect(host.events).toEqual(["suspend", "resume"]);
  });
});

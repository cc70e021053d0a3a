import { describe, expect, it } from "vitest";
import {
  KeyCodeNames,
  SingleKeyShortcuts,
  build_shortcut_string,
  key_name_from_event,
  shortcut_caps,
  shortcut_from_press,
  type KeyPress,
} from "./hotkeys";

describe("key_name_from_event", () => {
  it.each([
    // [key value, key code, name]
    [" ", "Space", "Space"],
    ["Escape", "Escape", "Escape"],
    ["ArrowUp", "ArrowUp", "Up"],
    ["ArrowLeft", "ArrowLeft", "Left"],
    ["PageDown", "PageDown", "PageDown"],
    // Letters and digits by position: a German layout's Z on the US Y key, Shift+1.
    ["z", "KeyY", "Y"],
    ["!", "Digit1", "1"],
    ["5", "Numpad5", "5"],
    ["Clear", "Numpad5", "5"],
    ["F5", "F5", "F5"],
    ["F12", "F12", "F12"],
    // No rule of their own: the key value, upper-cased when one character long.
    ["F13", "F13", "F13"],
    ["-", "Minus", "-"],
    ["é", "Quote", "É"],
    ["ContextMenu", "ContextMenu", "ContextMenu"],
    ["Spacebar", "", "Space"],
    [" ", "", "Space"],
    ["Enter", "NumpadEnter", "Enter"],
  ])("key %j code %j is %j", (key, code, name) => {
    expect(key_name_from_event(key, code)).toBe(name);
  });

  it("has a name of its own for each of the 18 key codes and 22 single keys", () => {
    expect(Object.keys(KeyCodeNames)).toHaveLength(18);
    expect(SingleKeyShortcuts.size).toBe(22);
    expect(key_name_from_event("x", "constructor")).toBe("X");
  });
});

describe("build_shortcut_string", () => {
  it.each([
    [["Control", "Shift"], "Space", "Ctrl+Shift+Space"],
    [["Shift", "Control"], "Space", "Ctrl+Shift+Space"],
    [["Alt", "Control"], "K", "Ctrl+Alt+K"],
    [["Meta"], "K", "Cmd+K"],
    [["Command", "Meta"], "K", "Cmd+K"],
    [["Control", "Alt", "Shift", "Meta"], "F1", "Ctrl+Alt+Shift+Cmd+F1"],
    [[], "Escape", "Escape"],
    [["Control"], "", "Ctrl"],
    [["Control"], "Shift", "Ctrl"],
  ])("%j with %j gives %j", (held, name, text) => {
    expect(build_shortcut_string(new Set(held), name)).toBe(text);
  });
});

function press(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

describe("shortcut_from_press", () => {
  it.each([
    ["Ctrl+Shift then Space", press(" ", "Space", { ctrlKey: true, shiftKey: true }), false, "Ctrl+Shift+Space"],
    ["Alt and Ctrl then K", press("k", "KeyK", { altKey: true, ctrlKey: true }), false, "Ctrl+Alt+K"],
    ["Windows key with K", press("k", "KeyK", { metaKey: true }), false, "Cmd+K"],
    ["Ctrl with keypad 5", press("5", "Numpad5", { ctrlKey: true }), false, "Ctrl+5"],
    ["Ctrl with keypad 5, NumLock off", press("Clear", "Numpad5", { ctrlKey: true }), false, "Ctrl+5"],
    ["Ctrl with 5 above the letters", press("5", "Digit5", { ctrlKey: true }), false, "Ctrl+5"],
    ["Ctrl with Up", press("ArrowUp", "ArrowUp", { ctrlKey: true }), false, "Ctrl+Up"],
    ["Ctrl with Page Down", press("PageDown", "PageDown", { ctrlKey: true }), false, "Ctrl+PageDown"],
    ["Ctrl with minus", press("-", "Minus", { ctrlKey: true }), false, "Ctrl+-"],
    ["Shift with 1", press("!", "Digit1", { shiftKey: true }), false, "Shift+1"],
    ["Escape alone, main field", press("Escape", "Escape"), false, null],
    ["F5 alone, main field", press("F5", "F5"), false, null],
    ["A alone, main field", press("a", "KeyA"), false, null],
    ["Escape alone, cancel field", press("Escape", "Escape"), true, "Escape"],
    ["F5 alone, cancel field", press("F5", "F5"), true, "F5"],
    ["A alone, cancel field", press("a", "KeyA"), true, null],
    ["Control pressed with Ctrl held", press("Control", "ControlLeft", { ctrlKey: true }), true, null],
    ["Shift pressed with Shift held", press("Shift", "ShiftLeft", { shiftKey: true }), false, null],
    ["Meta pressed", press("Meta", "MetaLeft", { metaKey: true }), false, null],
  ])("%s", (_, event, allowSingleKey, text) => {
    expect(shortcut_from_press(event, allowSingleKey)).toBe(text);
  });
});

describe("shortcut_caps", () => {
  it.each([
    ["Ctrl+Shift+Space", ["Ctrl", "Shift", "Space"]],
    ["Escape", ["Escape"]],
    ["Ctrl++", ["Ctrl", "+"]],
    ["Ctrl+Shift++", ["Ctrl", "Shift", "+"]],
    ["Ctrl+-", ["Ctrl", "-"]],
    ["", []],
  ])("%j shows caps %j", (text, caps) => {
    expect(shortcut_caps(text)).toEqual(caps);
  });
});

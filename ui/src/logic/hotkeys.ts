// Shortcut texts from keyboard events: "Ctrl+Shift+Space", "Escape".

export const ModifierKeys: ReadonlySet<string> = new Set([
  "Control",
  "Shift",
  "Alt",
  "Meta",
  "Command",
]);

export const SingleKeyShortcuts: ReadonlySet<string> = new Set([
  "Escape",
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
  "Delete",
  "Pause",
  "ScrollLock",
  "PrintScreen",
]);

export const KeyCodeNames: Readonly<Record<string, string>> = {
  Space: "Space",
  Escape: "Escape",
  Enter: "Enter",
  Tab: "Tab",
  Backspace: "Backspace",
  Delete: "Delete",
  Insert: "Insert",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Pause: "Pause",
  ScrollLock: "ScrollLock",
  PrintScreen: "PrintScreen",
};

// Letters and digits are named by physical position, so the layout does not change them and
// Shift+1 stays "1" rather than the shifted character.
export function key_name_from_event(key: string, code: string): string {
  if (Object.prototype.hasOwnProperty.call(KeyCodeNames, code)) return KeyCodeNames[code];
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (match) return match[1];
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  if (key === " " || key === "Spacebar" || code === "Space") return "Space";
  if (key.length === 1) return key.toUpperCase();
  return key;
}

export function build_shortcut_string(held: ReadonlySet<string>, name: string): string {
  const parts: string[] = [];
  if (held.has("Control")) parts.push("Ctrl");
  if (held.has("Alt")) parts.push("Alt");
  if (held.has("Shift")) parts.push("Shift");
  if (held.has("Meta") || held.has("Command")) parts.push("Cmd");
  if (name !== "" && !ModifierKeys.has(name)) parts.push(name);
  return parts.join("+");
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The shortcut a press completes, or null when the capture goes on (a modifier alone, or a key
// that needs a modifier).
export function shortcut_from_press(press: KeyPress, allowSingleKey: boolean): string | null {
  if (ModifierKeys.has(press.key)) return null;
  const held = new Set<string>();
  if (press.ctrlKey) held.add("Control");
  if (press.altKey) held.add("Alt");
  if (press.shiftKey) held.add("Shift");
  if (press.metaKey) held.add("Meta");
  const name = key_name_from_event(press.key, press.code);
  if (held.size === 0 && !(allowSingleKey && SingleKeyShortcuts.has(name))) return null;
  return build_shortcut_string(held, name);
}

// Key caps of a shortcut text; a "+" key shows as its own cap ("Ctrl++" is Ctrl and +).
export function shortcut_caps(text: string): string[] {
  const caps: string[] = [];
  if (text === "") return caps;
  for (const part of text.split("+")) {
    if (part !== "") caps.push(part);
    else if (caps[caps.length - 1] !== "+") caps.push("+");
  }
  return caps;
}

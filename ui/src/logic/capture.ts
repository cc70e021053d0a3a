import { shortcut_from_press, type KeyPress } from "./hotkeys";

export const FOCUS_GRACE_MS = 500;

// What a capture needs from its surroundings; the view supplies the real ones.
export interface CaptureHost {
  now(): number;
  suspend_hotkeys(): void;
  resume_hotkeys(): void;
  report(text: string): void;
  // Takes the keyboard focus back on the next display frame.
  refocus_later(): void;
  changed(): void;
}

export interface CaptureOptions {
  value: string;
  defaultValue: string;
  allowSingleKey: boolean;
}

// The capture rules of the shortcut field: a click starts capturing (and suspends the global
// hotkeys), an accepted combination, a late loss of focus or Reset ends it (and resumes them).
export class HotkeyCapture {
  capturing = false;
  display: string;
  private startedAt = 0;

  constructor(
    private readonly host: CaptureHost,
    private options: CaptureOptions,
  ) {
    this.display = shown_text(options);
  }

  update(options: CaptureOptions): void {
    const changed =
      options.value !== this.options.value || options.defaultValue !== this.options.defaultValue;
    this.options = options;
    if (changed) {
      this.display = shown_text(options);
      this.host.changed();
    }
  }

  start(): void {
    this.capturing = true;
    this.startedAt = this.host.now();
    this.display = "Press keys...";
    this.host.suspend_hotkeys();
    this.host.changed();
  }

  // Returns whether the press belongs to the capture (and must be consumed).
  press(press: KeyPress): boolean {
    if (!this.capturing) return false;
    const text = shortcut_from_press(press, this.options.allowSingleKey);
    if (text !== null) {
      this.display = text;
      this.host.report(text);
      this.end();
    }
    return true;
  }

  release(): boolean {
    return this.capturing;
  }

  blur(): void {
    if (!this.capturing) return;
    if (this.host.now() - this.startedAt < FOCUS_GRACE_MS) {
      this.host.refocus_later();
      return;
    }
    this.display = shown_text(this.options);
    this.end();
  }

  reset(): void {
    this.display = this.options.defaultValue;
    this.host.report(this.options.defaultValue);
    if (this.capturing) this.end();
    else this.host.changed();
  }

  // The view is going away: a running capture must not leave the hotkeys suspended.
  dispose(): void {
    if (this.capturing) {
      this.capturing = false;
      this.host.resume_hotkeys();
    }
  }

  private end(): void {
    this.capturing = false;
    this.host.resume_hotkeys();
    this.host.changed();
  }
}

function shown_text({ value, defaultValue }: CaptureOptions): string {
  return value === "" ? defaultValue : value;
}

// The settings object as the back end sends and takes it, and the texts the settings page
// derives from it.

export type RecordingMode = "toggle" | "auto_silence";

export interface AppSettings {
  hotkey: string;
  recording_mode: RecordingMode;
  auto_silence_duration_ms: number;
  auto_paste: boolean;
  paste_to_original_window: boolean;
  cancel_hotkey: string;
  ptt_hotkey: string;
  history_enabled: boolean;
  max_history_entries: number;
  max_recording_duration_secs: number;
  launch_at_login: boolean;
  language: string;
  strict_language: boolean;
  custom_api_url: string | null;
  show_recording_overlay: boolean;
  completion_notification: boolean;
  initial_prompt: string | null;
  onboarding_completed: boolean;
}

// A copy with one key changed; every other key, known or not, goes back as it came.
export function with_setting<K extends keyof AppSettings>(
  settings: AppSettings,
  key: K,
  value: AppSettings[K],
): AppSettings {
  return { ...settings, [key]: value };
}

export function format_duration_secs(secs: number): string {
  if (secs < 60) return `${secs}s`;
  const minutes = Math.floor(secs / 60);
  const rest = secs % 60;
  return rest > 0 ? `${minutes}m ${rest}s` : `${minutes} min`;
}

export function format_silence_ms(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

export const MAX_RECORDING_SLIDER_SECS = 900;

// A stored maximum above the slider's range shows at the right end without being changed.
export function shown_max_recording_secs(secs: number): number {
  return Math.min(secs, MAX_RECORDING_SLIDER_SECS);
}

export const HotkeyFailurePrefix = {
  main: "Error: Global hotkey is unavailable:",
  cancel: "Error: Cancel hotkey is unavailable:",
  ptt: "Error: PTT hotkey is unavailable:",
} as const;
export type HotkeyFieldName = keyof typeof HotkeyFailurePrefix;

export const OCCUPIED_SHORTCUT_MESSAGE =
  "Shortcut is occupied by system or another app. Choose another one.";

export function hotkey_error_for(
  failure: string | null,
  prefix: string,
): { show: boolean; detail: string } {
  if (failure === null || !failure.startsWith(prefix)) return { show: false, detail: "" };
  return { show: true, detail: failure.slice(prefix.length).trim() };
}

// The lines shown under a shortcut field for the kept failure text: the message, then the
// detail when there is one; a push-to-talk clash with another shortcut shows its detail alone.
export function hotkey_failure_lines(
  failure: string | null,
  field: HotkeyFieldName,
): { message: string | null; detail: string | null } | null {
  const { show, detail } = hotkey_error_for(failure, HotkeyFailurePrefix[field]);
  if (!show) return null;
  if (field === "ptt" && detail.includes("same as")) return { message: null, detail };
  return { message: OCCUPIED_SHORTCUT_MESSAGE, detail: detail === "" ? null : detail };
}

// Why shortcuts in force do not work, as the back end keeps it: the registration's failure text
// under the settings key of each shortcut that failed ("hotkey", "cancel_hotkey", "ptt_hotkey").
export type HotkeyFailures = Partial<Record<"hotkey" | "cancel_hotkey" | "ptt_hotkey", string>>;

const FIELD_KEYS = { main: "hotkey", cancel: "cancel_hotkey", ptt: "ptt_hotkey" } as const;

// Under a shortcut field: the refusal of the last save when it is about that field, otherwise
// why the shortcut in force does not work (the same lines, its registration's text as detail).
export function shown_hotkey_failure(
  failure: string | null,
  inactive: HotkeyFailures,
  field: HotkeyFieldName,
): { message: string | null; detail: string | null } | null {
  const refused = hotkey_failure_lines(failure, field);
  if (refused !== null) return refused;
  const cause = inactive[FIELD_KEYS[field]];
  if (cause === undefined) return null;
  return { message: OCCUPIED_SHORTCUT_MESSAGE, detail: cause.trim() === "" ? null : cause.trim() };
}

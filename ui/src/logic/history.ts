// Texts and rules of the history page, free of the view.

// One stored transcription as the history commands answer it; `language` is not shown.
export interface HistoryEntry {
  id: number;
  text: string;
  timestamp: number;
  duration_ms: number;
  provider_id: string;
  language?: string;
}

export const LIST_LIMIT = 100;
export const SEARCH_DELAY_MS = 300;
export const MIN_MAX_ENTRIES = 10;
export const MAX_MAX_ENTRIES = 10000;
export const PREVIEW_LENGTH = 100;
export const COPIED_HOLD_MS = 1200;

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// Older than a day: the calendar date in the local time zone, in the locale's short numeric
// form (`locale` undefined means the user's).
export function format_relative_time(timestamp: number, now_ms: number, locale?: string): string {
  const d = now_ms - timestamp * 1000;
  if (d < MINUTE_MS) return "just now";
  if (d < HOUR_MS) return `${Math.floor(d / MINUTE_MS)}m ago`;
  if (d < DAY_MS) return `${Math.floor(d / HOUR_MS)}h ago`;
  return new Date(timestamp * 1000).toLocaleDateString(locale);
}

export function format_duration_ms(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

// "speech-cloud" shows as "Speech Cloud".
export function provider_label(provider_id: string): string {
  return provider_id
    .replace(/-/g, " ")
    .replace(/(^|\s)(\S)/g, (_, space: string, letter: string) => space + letter.toUpperCase());
}

// The first line cut to 100 UTF-16 code units (JavaScript's own string units), and whether
// anything was left out.
export function entry_preview(text: string): { preview: string; truncated: boolean } {
  const line_end = text.indexOf("\n");
  const first_line = line_end === -1 ? text : text.slice(0, line_end);
  return {
    preview: first_line.slice(0, PREVIEW_LENGTH),
    truncated: text.length > PREVIEW_LENGTH || line_end !== -1,
  };
}

// The "Max entries" field's text as the number to show and save: empty counts as 0, and the
// result lies within 10 to 10000. A fraction stays as typed (the back end refuses it).
export function clamp_max_entries(text: string): number {
  const value = text.trim() === "" ? 0 : Number(text);
  if (Number.isNaN(value)) return MIN_MAX_ENTRIES;
  return Math.min(Math.max(value, MIN_MAX_ENTRIES), MAX_MAX_ENTRIES);
}

export function retention_caption(save_history: boolean, maximum: number): string {
  return save_history
    ? `Keeps the latest ${maximum} transcriptions. Older entries are removed automatically.`
    : "When disabled, new transcriptions are not saved and the history list is hidden.";
}

// The history page's state and its rules: the two history settings, the list that follows the
// query, and the reloads after a change or a dictation.
import { LIST_LIMIT, clamp_max_entries, type HistoryEntry } from "./history";
import type { AppSettings } from "./settings";

export interface HistoryCalls {
  get_settings(): Promise<AppSettings>;
  update_settings(settings: AppSettings): Promise<unknown>;
  get_history(limit: number): Promise<HistoryEntry[]>;
  search_history(query: string, limit: number): Promise<HistoryEntry[]>;
  clear_history(): Promise<unknown>;
}

export interface ErrorLog {
  error(...data: unknown[]): void;
}

export const DEFAULT_MAXIMUM = 1000;

export class HistoryState {
  entries: HistoryEntry[] = [];
  search_text = "";
  query = "";
  list_loading = true;
  save_history = false;
  maximum = DEFAULT_MAXIMUM;
  settings_loading = true;
  // Only the newest load may set the list: an older answer arriving late would show the
  // results of a query the field no longer holds.
  private load_ticket = 0;
  private reload_when_stored = false;
  private disposed = false;

  constructor(
    private readonly calls: HistoryCalls,
    private readonly changed: () => void,
    private readonly log: ErrorLog,
  ) {}

  async open(): Promise<void> {
    try {
      const settings = await this.calls.get_settings();
      this.save_history = settings.history_enabled;
      this.maximum = settings.max_history_entries;
    } catch (error) {
      this.log.error("Failed to load history settings:", error);
    }
    this.settings_loading = false;
    this.follow();
  }

  dispose(): void {
    this.disposed = true;
  }

  set_search_text(text: string): void {
    this.search_text = text;
    this.notify();
  }

  // The search text, 300 ms behind the field.
  set_query(query: string): void {
    if (query === this.query) return;
    this.query = query;
    this.follow();
  }

  async set_save_history(on: boolean): Promise<void> {
    this.save_history = on;
    this.follow();
    try {
      await this.save_setting("history_enabled", on);
    } catch (error) {
      this.log.error("Failed to update history setting:", error);
      this.save_history = !on;
      this.follow();
      return;
    }
    if (on) {
      await this.load("");
    } else {
      this.entries = [];
      this.search_text = "";
      this.notify();
    }
  }

  // Each change is saved at once, without waiting for an earlier save.
  async set_maximum(text: string): Promise<number> {
    const maximum = clamp_max_entries(text);
    this.maximum = maximum;
    this.notify();
    try {
      await this.save_setting("max_history_entries", maximum);
    } catch (error) {
      this.log.error("Failed to update max history entries:", error);
    }
    return maximum;
  }

  async clear_all(): Promise<void> {
    try {
      await this.calls.clear_history();
    } catch (error) {
      this.log.error("Failed to clear history:", error);
      return;
    }
    await this.load(this.query);
  }

  // Called once the back end has deleted the entry.
  async entry_deleted(id: number): Promise<void> {
    if (!this.save_history) return;
    this.entries = this.entries.filter((entry) => entry.id !== id);
    this.notify();
    await this.load(this.query);
  }

  // The back end stores the entry after it has announced the text, and publishes the next
  // recording state after storing it: the list is loaded at once and again at that state.
  transcription_complete(): void {
    if (!this.lists()) return;
    this.reload_when_stored = true;
    void this.load(this.query);
  }

  recording_state_changed(): void {
    if (!this.reload_when_stored) return;
    this.reload_when_stored = false;
    if (this.lists()) void this.load(this.query);
  }

  private lists(): boolean {
    return !this.settings_loading && this.save_history;
  }

  private follow(): void {
    if (this.settings_loading) return;
    if (this.save_history) {
      void this.load(this.query);
      return;
    }
    ++this.load_ticket;
    this.entries = [];
    this.list_loading = false;
    this.notify();
  }

  private async load(query: string): Promise<void> {
    const ticket = ++this.load_ticket;
    this.list_loading = true;
    this.notify();
    try {
      const entries =
        query === ""
          ? await this.calls.get_history(LIST_LIMIT)
          : await this.calls.search_history(query, LIST_LIMIT);
      if (ticket === this.load_ticket) this.entries = entries;
    } catch (error) {
      this.log.error("Failed to load history:", error);
    }
    if (ticket !== this.load_ticket) return;
    this.list_loading = false;
    this.notify();
  }

  // A fresh copy each time, so that a save from this page keeps what other windows changed.
  private async save_setting<K extends keyof AppSettings>(key: K, value: AppSettings[K]): Promise<void> {
    const settings = await this.calls.get_settings();
    await this.calls.update_settings({ ...settings, [key]: value });
  }

  private notify(): void {
    if (!this.disposed) this.changed();
  }
}

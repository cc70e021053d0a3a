import { describe, expect, it, vi } from "vitest";
import { stored_settings } from "../testing/fixtures";
import type { HistoryEntry } from "./history";
import { HistoryState, type HistoryCalls } from "./history_state";
import type { AppSettings } from "./settings";

function entry(id: number, text = `entry ${id}`): HistoryEntry {
  return { id, text, timestamp: 1_700_000_000 + id, duration_ms: 0, provider_id: "backend", language: "en" };
}

// A reply held until the test settles it.
function pending<T>() {
  let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// The back end as a table of rows and the stored settings; each call is recorded by name.
function backend(rows: HistoryEntry[] = [entry(2), entry(1)], settings: Partial<AppSettings> = {}) {
  const sent: string[] = [];
  const stored = { ...stored_settings(), history_enabled: true, max_history_entries: 250, ...settings };
  const calls: HistoryCalls = {
    get_settings: vi.fn(async () => (sent.push("get_settings"), { ...stored })),
    update_settings: vi.fn(async (s: AppSettings) => {
      sent.push("update_settings");
      Object.assign(stored, s);
      return null;
    }),
    get_history: vi.fn(async (limit: number) => (sent.push(`get_history ${limit}`), rows.slice(0, limit))),
    search_history: vi.fn(async (query: string, limit: number) => {
      sent.push(`search_history ${JSON.stringify(query)} ${limit}`);
      return rows.filter((r) => r.text.toLowerCase().includes(query.toLowerCase())).slice(0, limit);
    }),
    clear_history: vi.fn(async () => (sent.push("clear_history"), rows.splice(0), null)),
  };
  const log = { error: vi.fn() };
  const state = new HistoryState(calls, () => undefined, log);
  return { calls, sent, stored, rows, log, state };
}

describe("HistoryState", () => {
  it("lists nothing before the settings arrive, then the newest 100 while saving is on", async () => {
    const b = backend();
    const settings = pending<AppSettings>();
    b.calls.get_settings = () => settings.promise;
    const opening = b.state.open();
    expect([b.state.settings_loading, b.state.save_history, b.state.maximum, b.state.list_loading]).toEqual([true, false, 1000, true]);
    b.state.set_query("ignored until loaded");
    expect(b.sent).toEqual([]);

    settings.resolve({ ...b.stored });
    await opening;
    await flush();
    expect(b.sent).toEqual(['search_history "ignored until loaded" 100']);
    expect([b.state.save_history, b.state.maximum, b.state.list_loading]).toEqual([true, 250, false]);
  });

  it("shows the stored maximum as stored, even outside the field's bounds", async () => {
    const b = backend([], { max_history_entries: 0 });
    await b.state.open();
    expect(b.state.maximum).toBe(0);
  });

  it("with saving off lists nothing and sends no list request", async () => {
    const b = backend(undefined, { history_enabled: false });
    await b.state.open();
    await flush();
    expect(b.sent).toEqual(["get_settings"]);
    expect([b.state.entries, b.state.list_loading]).toEqual([[], false]);
  });

  it("keeps saving off and the maximum at 1000 when the settings cannot be read", async () => {
    const b = backend();
    b.calls.get_settings = () => Promise.reject(new Error("Failed to read settings: broken"));
    await b.state.open();
    expect([b.state.settings_loading, b.state.save_history, b.state.maximum]).toEqual([false, false, 1000]);
    expect(b.log.error).toHaveBeenCalledWith("Failed to load history settings:", new Error("Failed to read settings: broken"));
  });

  it("searches with the query as typed and lists again when it is cleared", async () => {
    const b = backend([entry(3, "Hello there"), entry(2, "other"), entry(1, "say hello")]);
    await b.state.open();
    await flush();
    b.state.set_query(" hello"); // not trimmed: "Hello there" does not match
    await flush();
    expect(b.state.entries.map((e) => e.id)).toEqual([1]);
    b.state.set_query(" hello"); // unchanged: no request
    b.state.set_query("");
    await flush();
    expect(b.sent.slice(1)).toEqual(["get_history 100", 'search_history " hello" 100', "get_history 100"]);
    expect(b.state.entries.map((e) => e.id)).toEqual([3, 2, 1]);
  });

  it("shows the answer of the newest request when an older one answers last", async () => {
    const b = backend();
    await b.state.open();
    await flush();
    const slow = pending<HistoryEntry[]>();
    b.calls.search_history = () => slow.promise;
    b.state.set_query("old");
    b.state.set_query("");
    await flush();
    expect(b.state.list_loading).toBe(false);
    slow.resolve([entry(99, "old")]);
    await flush();
    expect(b.state.entries.map((e) => e.id)).toEqual([2, 1]);
  });

  it("keeps the previous list when a load fails", async () => {
    const b = backend();
    await b.state.open();
    await flush();
    b.calls.search_history = () => Promise.reject(new Error("Search error: database is locked"));
    b.state.set_query("x");
    await flush();
    expect(b.state.entries.map((e) => e.id)).toEqual([2, 1]);
    expect(b.state.list_loading).toBe(false);
    expect(b.log.error).toHaveBeenCalledWith("Failed to load history:", new Error("Search error: database is locked"));
  });

  describe("save history", () => {
    it("turning off saves the fresh settings with it off, empties the list and the search text", async () => {
      const b = backend();
      await b.state.open();
      await flush();
      b.stored.language = "de"; // changed in the settings window meanwhile
      b.state.set_search_text("abc");
      await b.state.set_save_history(false);
      expect(b.stored).toMatchObject({ history_enabled: false, language: "de" });
      expect([b.state.save_history, b.state.entries, b.state.search_text]).toEqual([false, [], ""]);
      expect(b.rows).toHaveLength(2); // nothing deleted
    });

    it("turning on lists the entries again", async () => {
      const b = backend(undefined, { history_enabled: false });
      await b.state.open();
      await b.state.set_save_history(true);
      await flush();
      expect(b.stored.history_enabled).toBe(true);
      expect(b.state.entries.map((e) => e.id)).toEqual([2, 1]);
      expect(b.sent[b.sent.length - 1]).toBe("get_history 100");
    });

    it("flips back when the save fails", async () => {
      const b = backend();
      await b.state.open();
      await flush();
      b.calls.update_settings = () => Promise.reject(new Error("Failed to save settings: disk full"));
      await b.state.set_save_history(false);
      await flush();
      expect(b.state.save_history).toBe(true);
      expect(b.state.entries.map((e) => e.id)).toEqual([2, 1]);
      expect(b.log.error).toHaveBeenCalledWith("Failed to update history setting:", new Error("Failed to save settings: disk full"));
    });
  });

  describe("max entries", () => {
    it.each([
      ["", 10],
      ["5", 10],
      ["20000", 10000],
      ["300", 300],
    ])("%j is shown and saved as %d at once", async (text, saved) => {
      const b = backend();
      await b.state.open();
      const saving = b.state.set_maximum(text);
      expect(b.state.maximum).toBe(saved);
      await saving;
      expect(b.stored.max_history_entries).toBe(saved);
    });

    it("saves every change without waiting for the one before", async () => {
      const b = backend();
      await b.state.open();
      const held = pending<unknown>();
      const saved: number[] = [];
      b.calls.update_settings = (s) => (saved.push(s.max_history_entries), saved.length === 1 ? held.promise : Promise.resolve(null));
      void b.state.set_maximum("20");
      await b.state.set_maximum("30");
      expect(saved).toEqual([20, 30]);
      held.resolve(null);
    });

    it("keeps the new value when the save is refused", async () => {
      const b = backend();
      await b.state.open();
      b.calls.update_settings = () => Promise.reject(new Error("invalid type: floating point `12.5`, expected u32"));
      await b.state.set_maximum("12.5");
      expect(b.state.maximum).toBe(12.5);
      expect(b.log.error).toHaveBeenCalledWith("Failed to update max history entries:", expect.any(Error));
    });
  });

  it("clears all and lists again with the current query; a failed clear does not reload", async () => {
    const b = backend();
    await b.state.open();
    await flush();
    await b.state.clear_all();
    expect(b.sent.slice(-2)).toEqual(["clear_history", "get_history 100"]);
    expect(b.state.entries).toEqual([]);

    b.rows.push(entry(5));
    b.calls.clear_history = () => Promise.reject(new Error("Clear error: locked"));
    const before = b.sent.length;
    await b.state.clear_all();
    expect(b.sent.length).toBe(before);
    expect(b.log.error).toHaveBeenCalledWith("Failed to clear history:", new Error("Clear error: locked"));
  });

  it("drops a deleted entry at once, then lists again", async () => {
    const b = backend([entry(3), entry(2), entry(1)]);
    await b.state.open();
    await flush();
    const reload = pending<HistoryEntry[]>();
    b.calls.get_history = () => reload.promise;
    const deleting = b.state.entry_deleted(2);
    expect(b.state.entries.map((e) => e.id)).toEqual([3, 1]);
    reload.resolve([entry(3), entry(1)]);
    await deleting;
    expect(b.state.list_loading).toBe(false);
  });

  it("after a dictation lists at once and again at the next recording state", async () => {
    const b = backend([]);
    await b.state.open();
    await flush();
    b.state.transcription_complete();
    await flush();
    expect(b.state.entries).toEqual([]); // the back end stores after announcing

    b.rows.push(entry(7, "just dictated"));
    b.state.recording_state_changed();
    await flush();
    expect(b.state.entries.map((e) => e.text)).toEqual(["just dictated"]);

    const loads = b.sent.length;
    b.state.recording_state_changed(); // a state change without a dictation loads nothing
    await flush();
    expect(b.sent.length).toBe(loads);
  });

  it("ignores dictations while saving is off or the settings are loading", async () => {
    const b = backend(undefined, { history_enabled: false });
    b.state.transcription_complete();
    await b.state.open();
    b.state.transcription_complete();
    b.state.recording_state_changed();
    await flush();
    expect(b.sent).toEqual(["get_settings"]);
  });
});

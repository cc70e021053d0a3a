// @vitest-environment jsdom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../logic/history";
import { stored_settings } from "../testing/fixtures";
import { MockBridge } from "../testing/mock_bridge";

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete window.__LARKSCRIB__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ENTRY: HistoryEntry = { id: 7, text: "hello world", timestamp: 1_700_000_000, duration_ms: 0, provider_id: "backend", language: "en" };

function history_bridge(entries: HistoryEntry[] = [ENTRY]) {
  return new MockBridge()
    .answer("get_settings", () => ({ ...stored_settings(), history_enabled: true }))
    .answer("get_history", () => entries)
    .answer("search_history", () => [])
    .answer("plugin:event|listen", () => 1)
    .answer("plugin:event|unlisten", () => null);
}

async function show_page(bridge: MockBridge) {
  window.__LARKSCRIB__ = bridge;
  vi.resetModules();
  const { HistoryPage } = await import("./HistoryPage");
  act(() => render(<HistoryPage />, root));
  await settle();
}

async function show_card(bridge: MockBridge, entry: HistoryEntry = ENTRY) {
  window.__LARKSCRIB__ = bridge;
  vi.resetModules();
  const { HistoryEntryCard } = await import("./HistoryPage");
  const deleted: number[] = [];
  act(() => render(<HistoryEntryCard entry={entry} onDelete={async (id) => void deleted.push(id)} />, root));
  return deleted;
}

// Lets pending replies and the redraws they cause run, moving the fake clock by `ms`.
async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const button = (text: string) =>
  Array.from(root.querySelectorAll("button")).find((b) => b.textContent === text) as HTMLButtonElement;
const card_text = () => root.querySelector("[data-entry] p")!.textContent;

function type_into(input: HTMLInputElement, value: string) {
  input.value = value;
  act(() => void input.dispatchEvent(new Event("input", { bubbles: true })));
}

describe("HistoryPage", () => {
  it("sends one search 300 ms after the last key, and lists again when the field is cleared", async () => {
    const bridge = history_bridge();
    await show_page(bridge);
    expect(bridge.commands().filter((c) => c.endsWith("_history"))).toEqual(["get_history"]);
    const search = root.querySelector<HTMLInputElement>('input[type="search"]')!;
    for (const text of ["h", "he", "hel"]) {
      type_into(search, text);
      await settle(100);
    }
    await settle(199);
    expect(bridge.commands()).not.toContain("search_history");
    await settle(1);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "search_history").map((c) => c.args)).toEqual([{ query: "hel", limit: 100 }]);
    expect(root.textContent).toContain("No transcriptions yet");

    type_into(search, "");
    await settle(300);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd.endsWith("_history")).map((c) => c.cmd)).toEqual(["get_history", "search_history", "get_history"]);
    expect(card_text()).toBe("hello world");
  });

  it("shows a clamped maximum in the field even when it equals the one shown before", async () => {
    const bridge = history_bridge().answer("update_settings", () => null);
    await show_page(bridge);
    const field = root.querySelector<HTMLInputElement>('input[type="number"]')!;
    for (const [typed, shown] of [["5", "10"], ["3", "10"], ["20000", "10000"]]) {
      field.value = typed;
      act(() => void field.dispatchEvent(new Event("change", { bubbles: true })));
      await settle();
      expect(field.value).toBe(shown);
      expect(root.textContent).toContain(`Keeps the latest ${shown} transcriptions.`);
    }
    const saved = bridge.calls.filter((c) => c.cmd === "update_settings").map((c) => (c.args.settings as { max_history_entries: number }).max_history_entries);
    expect(saved).toEqual([10, 10, 10000]);
  });

  it("drops its subscriptions when it goes away", async () => {
    const bridge = history_bridge();
    await show_page(bridge);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => c.args.event)).toEqual([
      "transcription-complete",
      "recording-state-changed",
    ]);
    act(() => render(null, root));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(2);
    expect(bridge.live_callbacks()).toBe(0);
  });
});

describe("HistoryEntryCard", () => {
  it("expands and collapses on a click, but not on its buttons", async () => {
    const text = `${"a".repeat(120)}\nsecond line`;
    const bridge = new MockBridge().answer("copy_history_entry", () => null).answer("delete_history_entry", () => null);
    await show_card(bridge, { ...ENTRY, text });
    expect(card_text()).toBe(`${"a".repeat(100)}...`);
    act(() => root.querySelector<HTMLElement>("[data-entry] p")!.click());
    expect(card_text()).toBe(text);
    act(() => button("Copy").click());
    await settle();
    act(() => button("Delete").click());
    await settle();
    expect(card_text()).toBe(text);
    act(() => root.querySelector<HTMLElement>("[data-entry]")!.click());
    expect(card_text()).toBe(`${"a".repeat(100)}...`);
  });

  it("reads Copied until 1200 ms after the copy call has ended, also when it failed", async () => {
    let settle_copy!: () => void;
    const bridge = new MockBridge().answer("copy_history_entry", () => new Promise<void>((resolve) => (settle_copy = resolve)));
    await show_card(bridge);
    act(() => button("Copy").click());
    expect(bridge.calls[bridge.calls.length - 1]).toEqual({ cmd: "copy_history_entry", args: { id: 7 } });
    await settle(5000);
    expect(button("Copied")).toBeDefined(); // the call has not ended yet
    settle_copy();
    await settle(1199);
    expect(button("Copied")).toBeDefined();
    await settle(1);
    expect(button("Copy")).toBeDefined();

    const failing = new MockBridge().answer("copy_history_entry", () => {
      throw "Failed to set clipboard: no display";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await show_card(failing);
    act(() => button("Copy").click());
    await settle(1199);
    expect(button("Copied")).toBeDefined();
    await settle(1);
    expect(button("Copy")).toBeDefined();
    expect(error).not.toHaveBeenCalled();
  });

  it("deletes through the back end, then calls back; a failed delete keeps the entry and logs", async () => {
    const bridge = new MockBridge().answer("delete_history_entry", () => null);
    const deleted = await show_card(bridge);
    act(() => button("Delete").click());
    expect(button("Delete").disabled).toBe(true);
    await settle();
    expect(bridge.calls).toEqual([{ cmd: "delete_history_entry", args: { id: 7 } }]);
    expect(deleted).toEqual([7]);
    expect(button("Delete").disabled).toBe(false);

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const refusing = new MockBridge().answer("delete_history_entry", () => {
      throw "Error: Delete error: database is locked";
    });
    const none = await show_card(refusing);
    act(() => button("Delete").click());
    await settle();
    expect(none).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to delete history entry:", new Error("Delete error: database is locked"));
    expect(button("Delete").disabled).toBe(false);
  });

  it.each([
    [0, ["1m ago", "Backend"]],
    [1500, ["1m ago", "1.5s", "Backend"]],
  ])("with duration %i ms shows the footer %j", async (duration_ms, footer) => {
    vi.setSystemTime(ENTRY.timestamp * 1000 + 90_000);
    await show_card(new MockBridge(), { ...ENTRY, duration_ms });
    const spans = Array.from(root.querySelectorAll("[data-entry] > div:last-child > span"));
    expect(spans.map((s) => s.textContent).filter((t) => t !== "")).toEqual(footer);
    expect(spans.filter((s) => s.textContent === "")).toHaveLength(footer.length - 1);
  });
});

import { useEffect, useRef, useState } from "preact/hooks";
import { invoke_command, listen_event, type Unsubscribe } from "../bridge";
import { SearchIcon } from "../components/icons";
import { debounced_value, useRedraw } from "../hooks";
import {
  COPIED_HOLD_MS,
  MAX_MAX_ENTRIES,
  MIN_MAX_ENTRIES,
  SEARCH_DELAY_MS,
  entry_preview,
  format_duration_ms,
  format_relative_time,
  provider_label,
  retention_caption,
  type HistoryEntry,
} from "../logic/history";
import { HistoryState } from "../logic/history_state";
import type { AppSettings } from "../logic/settings";

const FIELD_FOCUS = "focus:border-accent-500 focus:outline-none focus:ring-1 focus:ring-accent-500/30";

function useHistoryState(): HistoryState {
  const redraw = useRedraw();
  const [state] = useState(
    () =>
      new HistoryState(
        {
          get_settings: () => invoke_command<AppSettings>("get_settings"),
          update_settings: (settings) => invoke_command("update_settings", { settings }),
          get_history: (limit) => invoke_command<HistoryEntry[]>("get_history", { limit }),
          search_history: (query, limit) =>
            invoke_command<HistoryEntry[]>("search_history", { query, limit }),
          clear_history: () => invoke_command("clear_history"),
        },
        redraw,
        console,
      ),
  );
  useEffect(() => {
    void state.open();
    const subscriptions: Promise<Unsubscribe>[] = [
      listen_event("transcription-complete", () => state.transcription_complete()),
      listen_event("recording-state-changed", () => state.recording_state_changed()),
    ];
    return () => {
      state.dispose();
      for (const subscription of subscriptions) {
        subscription.then((unsubscribe) => unsubscribe()).catch(() => undefined);
      }
    };
  }, []);
  return state;
}

export function HistoryPage() {
  const state = useHistoryState();
  const query = debounced_value(state.search_text, SEARCH_DELAY_MS);
  useEffect(() => state.set_query(query), [query]);

  return (
    <div class="flex h-screen select-none flex-col bg-neutral-100">
      <div class="flex flex-col gap-3 px-4 pb-3 pt-4">
        <div class="flex items-center justify-between">
          <h1 class="text-[15px] font-semibold text-neutral-900">History</h1>
          <div class="flex items-center gap-3">
            <label class="flex items-center gap-2 text-xs text-neutral-600">
              <input
                type="checkbox"
                class="h-4 w-4"
                checked={state.save_history}
                disabled={state.settings_loading}
                onChange={(event) => void state.set_save_history(event.currentTarget.checked)}
              />
              Save history
            </label>
            {state.save_history && state.entries.length > 0 && (
              <button
                type="button"
                onClick={() => void state.clear_all()}
                class="cursor-pointer text-xs font-medium text-danger-500 transition-colors hover:text-danger-600"
              >
                Clear all
              </button>
            )}
          </div>
        </div>
        {state.save_history && (
          <div class="flex items-center justify-between">
            <span class="text-xs text-neutral-600">Max entries</span>
            <input
              type="number"
              aria-label="Max entries"
              min={MIN_MAX_ENTRIES}
              max={MAX_MAX_ENTRIES}
              value={state.maximum}
              onChange={(event) => {
                const field = event.currentTarget;
                void state.set_maximum(field.value);
                // The clamped value may equal the one shown before, which draws nothing new.
                field.value = String(state.maximum);
              }}
              class={`w-20 rounded-md border border-neutral-300 bg-white px-2 py-1 text-right font-mono text-xs text-neutral-700 ${FIELD_FOCUS}`}
            />
          </div>
        )}
        <p class="text-[11px] text-neutral-500">{retention_caption(state.save_history, state.maximum)}</p>
        <div class="relative">
          <SearchIcon class="pointer-events-none absolute left-3 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-neutral-400" />
          <input
            type="search"
            placeholder="Search transcriptions..."
            value={state.search_text}
            disabled={!state.save_history}
            onInput={(event) => state.set_search_text(event.currentTarget.value)}
            class={`w-full rounded-lg border border-neutral-300 bg-white py-2 pl-9 pr-3 text-[13px] text-neutral-700 shadow-small placeholder:text-neutral-400 placeholder:opacity-100 ${FIELD_FOCUS}`}
          />
        </div>
      </div>
      <div class="flex-1 overflow-y-auto px-4 pb-4">
        {!state.save_history ? (
          <Notice text="History is disabled" />
        ) : state.list_loading ? (
          <Notice text="Loading..." />
        ) : (
          <HistoryList entries={state.entries} onDelete={(id) => state.entry_deleted(id)} />
        )}
      </div>
    </div>
  );
}

function Notice({ text }: { text: string }) {
  return <div class="py-16 text-center text-[13px] text-neutral-400">{text}</div>;
}

type DeleteCallback = (id: number) => Promise<void>;

export function HistoryList({ entries, onDelete }: { entries: HistoryEntry[]; onDelete: DeleteCallback }) {
  if (entries.length === 0) {
    return (
      <div class="flex flex-col items-center py-16">
        <div class="flex h-16 w-16 items-center justify-center rounded-2xl bg-neutral-200/60">
          <span class="text-[30px] opacity-60">🎤</span>
        </div>
        <p class="mt-4 text-[13px] font-medium text-neutral-500">No transcriptions yet</p>
        <p class="mt-1 text-xs text-neutral-400">Press your hotkey to start recording</p>
      </div>
    );
  }
  return (
    <div class="flex flex-col gap-2">
      {entries.map((entry) => (
        <HistoryEntryCard key={entry.id} entry={entry} onDelete={onDelete} />
      ))}
    </div>
  );
}

const SMALL_BUTTON = "rounded-md px-2 py-1 text-[11px] font-medium transition-colors";

export function HistoryEntryCard({ entry, onDelete }: { entry: HistoryEntry; onDelete: DeleteCallback }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
      for (const timer of timers.current) clearTimeout(timer);
    },
    [],
  );

  // Each click makes its own call and its own timer; "Copied" shows also after a failure.
  const copy = async (event: Event) => {
    event.stopPropagation();
    setCopied(true);
    await invoke_command("copy_history_entry", { id: entry.id }).catch(() => undefined);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(false);
    }, COPIED_HOLD_MS);
    timers.current.add(timer);
  };

  const remove = async (event: Event) => {
    event.stopPropagation();
    setDeleting(true);
    try {
      await invoke_command("delete_history_entry", { id: entry.id });
      await onDelete(entry.id);
    } catch (error) {
      console.error("Failed to delete history entry:", error);
    }
    if (mounted.current) setDeleting(false);
  };

  const { preview, truncated } = entry_preview(entry.text);
  return (
    <div
      onClick={() => setExpanded((e) => !e)}
      data-entry={entry.id}
      class="group cursor-default rounded-xl border border-neutral-200 bg-white p-4 transition-all duration-150 hover:border-neutral-300 hover:shadow-small"
    >
      <div class="flex items-start gap-3">
        <p class="min-w-0 flex-1 break-words text-[13px] leading-relaxed text-neutral-700">
          {expanded ? entry.text : preview}
          {!expanded && truncated && <span class="text-neutral-400">...</span>}
        </p>
        <div class="flex shrink-0 gap-1 opacity-0 transition-opacity group-hover:opacity-100">
          <button
            type="button"
            onClick={copy}
            class={`${SMALL_BUTTON} ${
              copied
                ? "cursor-default bg-success-100 text-success-600"
                : "cursor-pointer text-neutral-400 hover:bg-neutral-100 hover:text-neutral-600"
            }`}
          >
            {copied ? "Copied" : "Copy"}
          </button>
          <button
            type="button"
            onClick={remove}
            disabled={deleting}
            class={`${SMALL_BUTTON} cursor-pointer text-neutral-400 hover:bg-danger-50 hover:text-danger-500 disabled:cursor-not-allowed disabled:opacity-50`}
          >
            Delete
          </button>
        </div>
      </div>
      <div class="mt-2 flex items-center gap-3 text-[11px] text-neutral-400">
        <span>{format_relative_time(entry.timestamp, Date.now())}</span>
        {entry.duration_ms > 0 && (
          <>
            <Dot />
            <span>{format_duration_ms(entry.duration_ms)}</span>
          </>
        )}
        <Dot />
        <span>{provider_label(entry.provider_id)}</span>
      </div>
    </div>
  );
}

function Dot() {
  return <span class="h-0.5 w-0.5 rounded-full bg-neutral-300" />;
}

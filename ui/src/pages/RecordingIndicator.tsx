import { useRedraw } from "../hooks";
import { useEffect, useState } from "preact/hooks";
import { listen_event, type Unsubscribe } from "../bridge";
import {
  ActivityRule,
  WAVE_TABLE,
  indicator_mode_from_state,
  row_scale,
  type IndicatorMode,
} from "../logic/indicator";
import { useDocumentVisible } from "./useDocumentVisible";

export function RecordingIndicator() {
  const [mode, setMode] = useState<IndicatorMode>("recording");
  const redraw = useRedraw();
  const [activity] = useState(() => new ActivityRule(redraw));
  // The window is hidden between recordings; nothing may keep animating then.
  const visible = useDocumentVisible();

  useEffect(() => {
    const subscriptions: Promise<Unsubscribe>[] = [
      listen_event<string>("recording-state-changed", (state) =>
        setMode(indicator_mode_from_state(state)),
      ),
      listen_event<number>("audio-level", (level) => activity.level(level)),
    ];
    return () => {
      activity.dispose();
      for (const subscription of subscriptions) {
        subscription.then((unsubscribe) => unsubscribe()).catch(() => undefined);
      }
    };
  }, []);

  const recording = mode === "recording";
  return (
    <div class="pointer-events-none flex h-full select-none items-center justify-center bg-transparent">
      <div
        data-mode={mode}
        data-active={activity.active}
        class="pointer-events-auto flex items-center gap-[3px] rounded-full bg-indicator-pill/95 px-3.5 py-1.5 backdrop-blur-pill"
      >
        <div
          class="flex h-3 items-center gap-[3px] transition-transform duration-150 ease-out"
          style={{ transform: `scaleY(${row_scale(mode, activity.active)})` }}
        >
          {WAVE_TABLE.map((bar, i) =>
            recording ? (
              <span
                key={i}
                class={`block h-3 w-[3px] rounded-full bg-white/80 ${visible ? "animate-wave-bar" : ""}`}
                style={{ animationDelay: `${bar.delay_s}s`, animationDuration: `${bar.cycle_s}s` }}
              />
            ) : (
              <span key={i} class="block h-[3px] w-[3px] rounded-full bg-white/40" />
            ),
          )}
        </div>
        {!recording && <Spinner spinning={visible} />}
      </div>
    </div>
  );
}

function Spinner({ spinning }: { spinning: boolean }) {
  return (
    <svg
      viewBox="0 0 16 16"
      class={`ml-1.5 h-3 w-3 text-white/60 ${spinning ? "animate-spin" : ""}`}
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      aria-hidden="true"
    >
      <circle cx="8" cy="8" r="6" stroke-opacity="0.25" />
      <path d="M14 8a6 6 0 00-6-6" stroke-linecap="round" />
    </svg>
  );
}

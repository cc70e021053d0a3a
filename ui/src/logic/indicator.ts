// State rules of the recording indicator, free of the view.

export type IndicatorMode = "recording" | "transcribing";

export const BAR_COUNT = 12;
export const LEVEL_THRESHOLD = 0.05;
export const QUIET_DELAY_MS = 3000;

// Idle and error never show (the window is hidden then), so anything but recording reads as
// transcribing.
export function indicator_mode_from_state(payload: unknown): IndicatorMode {
  return typeof payload === "string" && payload.includes("recording") ? "recording" : "transcribing";
}

export interface WaveBar {
  delay_s: number;
  cycle_s: number;
}

export const WAVE_TABLE: readonly WaveBar[] = Array.from({ length: BAR_COUNT }, (_, i) => ({
  delay_s: i * 0.07,
  cycle_s: 0.8 + 0.3 * Math.sin(0.7 * i),
}));

export function row_scale(mode: IndicatorMode, active: boolean): number {
  return mode === "recording" && active ? 1 : 0.25;
}

// Sound turns the bars on at once; quiet turns them off only after 3 s without sound. The quiet
// timer is started by the first quiet level and not restarted by later ones.
export class ActivityRule {
  active = false;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly changed: () => void) {}

  level(value: number): void {
    if (value > LEVEL_THRESHOLD) {
      this.cancel_quiet_timer();
      this.set_active(true);
    } else if (this.quietTimer === null) {
      this.quietTimer = setTimeout(() => {
        this.quietTimer = null;
        this.set_active(false);
      }, QUIET_DELAY_MS);
    }
  }

  dispose(): void {
    this.cancel_quiet_timer();
  }

  private cancel_quiet_timer(): void {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = null;
  }

  private set_active(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.changed();
  }
}

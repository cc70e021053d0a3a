import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityRule, WAVE_TABLE, indicator_mode_from_state, row_scale } from "./indicator";

describe("ActivityRule", () => {
  let rule: ActivityRule;
  let redraws: number;
  beforeEach(() => {
    vi.useFakeTimers();
    redraws = 0;
    rule = new ActivityRule(() => redraws++);
  });
  afterEach(() => vi.useRealTimers());

  function levels(value: number, count: number) {
    for (let i = 0; i < count; ++i) {
      rule.level(value);
      vi.advanceTimersByTime(50);
    }
  }

  it("stays active for 3 s after sound stops, then turns quiet", () => {
    levels(0.2, 20);
    expect(rule.active).toBe(true);
    rule.level(0.01);
    levels(0.01, 59); // 2950 ms of quiet levels, none restarts the timer
    expect(rule.active).toBe(true);
    vi.advanceTimersByTime(50);
    expect(rule.active).toBe(false);
    expect(redraws).toBe(2); // only the two changes of the flag redraw
  });

  it("brings a single loud level amid quiet at once, and drops it 3 s after the next quiet one", () => {
    levels(0.01, 10);
    rule.level(0.3);
    expect(rule.active).toBe(true);
    vi.advanceTimersByTime(1000);
    rule.level(0.01);
    vi.advanceTimersByTime(2999);
    expect(rule.active).toBe(true);
    vi.advanceTimersByTime(1);
    expect(rule.active).toBe(false);
  });

  it("counts exactly 0.05 as quiet", () => {
    rule.level(0.05);
    expect(rule.active).toBe(false);
    rule.level(0.0501);
    expect(rule.active).toBe(true);
  });

  it("cancels a pending quiet timer when disposed", () => {
    rule.level(1);
    rule.level(0);
    rule.dispose();
    vi.advanceTimersByTime(5000);
    expect(rule.active).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("indicator look", () => {
  it.each([
    ['"recording"', "recording"],
    ['"transcribing"', "transcribing"],
    ['"idle"', "transcribing"],
    ['{"error":"Failed to read audio: x"}', "transcribing"],
    ['{"error":"while recording"}', "recording"],
    [42, "transcribing"],
  ])("state %j shows %s", (payload, mode) => {
    expect(indicator_mode_from_state(payload)).toBe(mode);
  });

  it("scales the bars to full height only while recording with sound", () => {
    expect(row_scale("recording", true)).toBe(1);
    expect(row_scale("recording", false)).toBe(0.25);
    expect(row_scale("transcribing", true)).toBe(0.25);
  });

  it("gives every bar its delay and cycle from the wave table", () => {
    const cycles = [0.8, 0.993, 1.096, 1.059, 0.9, 0.695, 0.539, 0.505, 0.611, 0.805, 0.997, 1.096];
    expect(WAVE_TABLE.map((b) => Number(b.cycle_s.toFixed(3)))).toEqual(cycles);
    expect(WAVE_TABLE.map((b) => Number(b.delay_s.toFixed(2)))).toEqual(
      [0, 0.07, 0.14, 0.21, 0.28, 0.35, 0.42, 0.49, 0.56, 0.63, 0.7, 0.77],
    );
  });
});

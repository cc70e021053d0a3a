import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clamp_max_entries,
  entry_preview,
  format_duration_ms,
  format_relative_time,
  provider_label,
  retention_caption,
} from "./history";

const NOW_MS = Date.UTC(2026, 11, 17, 12, 0, 0);
const NOW_S = NOW_MS / 1000;

describe("format_relative_time", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [-3600, "just now"], // a clock set back: the future reads as now
    [60, "1m ago"],
    [59 * 60 + 59, "59m ago"],
    [3600, "1h ago"],
    [61 * 60, "1h ago"],
    [23 * 3600 + 3599, "23h ago"],
  ])("%i s old reads %s", (age, text) => {
    expect(format_relative_time(NOW_S - age, NOW_MS)).toBe(text);
  });

  it("counts whole milliseconds, so a fraction of a second before the minute is still now", () => {
    expect(format_relative_time(NOW_S - 60, NOW_MS - 1)).toBe("just now");
  });

  describe("a day or more old", () => {
    afterEach(() => void vi.unstubAllEnvs());

    // 23:30 UTC on 15 December: the 16th in Kiritimati (UTC+14), still the 15th in Honolulu.
    const late_evening_utc = Date.UTC(2026, 11, 15, 23, 30) / 1000;

    it.each([
      ["UTC", "en-US", "12/15/2026"],
      ["Pacific/Kiritimati", "en-US", "12/16/2026"],
      ["Pacific/Honolulu", "en-US", "12/15/2026"],
      ["Pacific/Kiritimati", "en-GB", "16/12/2026"],
      ["Pacific/Kiritimati", "de-DE", "16.12.2026"],
    ])("shows the local date in %s as %s writes it", (tz, locale, text) => {
      vi.stubEnv("TZ", tz);
      expect(format_relative_time(late_evening_utc, NOW_MS, locale)).toBe(text);
    });

    it("switches to the date at exactly 24 hours", () => {
      vi.stubEnv("TZ", "UTC");
      expect(format_relative_time(NOW_S - 86_400, NOW_MS, "en-US")).toBe("12/16/2026");
      expect(format_relative_time(NOW_S - 25 * 3600, NOW_MS, "en-US")).toBe("12/16/2026");
    });
  });
});

describe("format_duration_ms", () => {
  it.each([
    [0, "0ms"],
    [250, "250ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [1500, "1.5s"],
    [61234, "61.2s"],
    [3_600_000, "3600.0s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(format_duration_ms(ms)).toBe(text);
  });
});

describe("provider_label", () => {
  it.each([
    ["backend", "Backend"],
    ["speech-cloud-eu", "Speech Cloud Eu"],
    ["already Upper", "Already Upper"],
    ["x", "X"],
    ["", ""],
    ["a--b", "A  B"],
  ])("%s shows as %s", (id, label) => {
    expect(provider_label(id)).toBe(label);
  });
});

describe("entry_preview", () => {
  const x = (n: number) => "x".repeat(n);
  it.each([
    ["a 150-character line", x(150), x(100), true],
    ["exactly 100 characters", x(100), x(100), false],
    ["101 characters", x(101), x(100), true],
    ["two short lines", "first line\nsecond", "first line", true],
    ["a trailing line feed", "only line\n", "only line", true],
    ["a long first line", `${x(120)}\nmore`, x(100), true],
    ["an empty text", "", "", false],
  ])("%s", (_, text, preview, truncated) => {
    expect(entry_preview(text)).toEqual({ preview, truncated });
  });

  it("counts UTF-16 code units: a character outside the basic plane counts twice", () => {
    const emoji = "🎤"; // two code units
    const fifty = emoji.repeat(50);
    expect(entry_preview(fifty)).toEqual({ preview: fifty, truncated: false });
    const cut = entry_preview(`a${fifty}`);
    expect(cut.truncated).toBe(true);
    expect(cut.preview.length).toBe(100);
    expect(cut.preview.startsWith(`a${emoji.repeat(49)}`)).toBe(true);
  });
});

describe("clamp_max_entries", () => {
  it.each([
    ["", 10],
    ["   ", 10],
    ["5", 10],
    ["10", 10],
    ["250", 250],
    ["10000", 10000],
    ["20000", 10000],
    ["-3", 10],
    ["12.5", 12.5], // kept as typed: the back end refuses a fraction
    ["1e3", 1000],
  ])("%j gives %d", (text, value) => {
    expect(clamp_max_entries(text)).toBe(value);
  });
});

describe("retention_caption", () => {
  it("names the maximum as shown while saving, and says what turning off does", () => {
    expect(retention_caption(true, 0)).toBe(
      "Keeps the latest 0 transcriptions. Older entries are removed automatically.",
    );
    expect(retention_caption(false, 250)).toBe(
      "When disabled, new transcriptions are not saved and the history list is hidden.",
    );
  });
});

import { describe, expect, it } from "vitest";
import {
  OCCUPIED_SHORTCUT_MESSAGE as OCCUPIED,
  format_duration_secs,
  format_silence_ms,
  hotkey_error_for,
  hotkey_failure_lines,
  shown_hotkey_failure,
  shown_max_recording_secs,
} from "./settings";

describe("duration texts", () => {
  it.each([
    [0, "0s"],
    [10, "10s"],
    [45, "45s"],
    [59, "59s"],
    [60, "1 min"],
    [90, "1m 30s"],
    [120, "2 min"],
    [150, "2m 30s"],
    [900, "15 min"],
    [3601, "60m 1s"],
  ])("%i seconds read %j", (secs, text) => {
    expect(format_duration_secs(secs)).toBe(text);
  });

  it.each([
    [2000, "2.0s"],
    [1234, "1.2s"],
    [1500, "1.5s"],
    [5000, "5.0s"],
  ])("a silence of %i ms reads %j", (ms, text) => {
    expect(format_silence_ms(ms)).toBe(text);
  });

  it("shows a stored maximum above the slider at its right end", () => {
    expect(shown_max_recording_secs(1200)).toBe(900);
    expect(shown_max_recording_secs(120)).toBe(120);
  });
});

describe("hotkey failures under their fields", () => {
  const cause = "Failed to register shortcut: already grabbed";
  it.each([
    // [kept failure text, field, expected lines]
    [`Error: Global hotkey is unavailable: ${cause}`, "main", { message: OCCUPIED, detail: cause }],
    [`Error: Global hotkey is unavailable: ${cause}`, "cancel", null],
    [`Error: Global hotkey is unavailable: ${cause}`, "ptt", null],
    [`Error: Cancel hotkey is unavailable: ${cause}`, "cancel", { message: OCCUPIED, detail: cause }],
    ["Error: Cancel hotkey is unavailable:   ", "cancel", { message: OCCUPIED, detail: null }],
    ["Error: PTT hotkey is unavailable: same as recording hotkey", "ptt", { message: null, detail: "same as recording hotkey" }],
    ["Error: PTT hotkey is unavailable: same as recording hotkey", "main", null],
    ["Error: PTT hotkey is unavailable: same as cancel hotkey", "ptt", { message: null, detail: "same as cancel hotkey" }],
    [`Error: PTT hotkey is unavailable: ${cause}`, "ptt", { message: OCCUPIED, detail: cause }],
    ["Error: Failed to save settings: disk full", "main", null],
    ["Global hotkey is unavailable: x", "main", null],
    [null, "main", null],
  ] as const)("%j under %s", (failure, field, lines) => {
    expect(hotkey_failure_lines(failure, field)).toEqual(lines);
  });

  it("trims the detail at both ends", () => {
    expect(hotkey_error_for("Error: X:  a b \n", "Error: X:")).toEqual({ show: true, detail: "a b" });
    expect(hotkey_error_for("Error: Y: a", "Error: X:")).toEqual({ show: false, detail: "" });
  });
});

describe("shortcuts in force that do not work", () => {
  const taken = "Failed to register shortcut: Ctrl+Shift+Space is already taken by another application";
  const inactive = { hotkey: taken, cancel_hotkey: "Failed to register cancel shortcut: Escape is taken" };
  it.each([
    // [kept failure text, field, expected lines]
    [null, "main", { message: OCCUPIED, detail: taken }],
    [null, "cancel", { message: OCCUPIED, detail: "Failed to register cancel shortcut: Escape is taken" }],
    [null, "ptt", null],
    // The refusal of the last save is about the shortcut just chosen, so it goes first.
    ["Error: Global hotkey is unavailable: Invalid shortcut 'X': unknown key 'X'", "main",
      { message: OCCUPIED, detail: "Invalid shortcut 'X': unknown key 'X'" }],
    ["Error: PTT hotkey is unavailable: same as recording hotkey", "main", { message: OCCUPIED, detail: taken }],
    ["Error: PTT hotkey is unavailable: same as recording hotkey", "ptt", { message: null, detail: "same as recording hotkey" }],
  ] as const)("%j under %s", (failure, field, lines) => {
    expect(shown_hotkey_failure(failure, inactive, field)).toEqual(lines);
  });

  it("shows nothing when every shortcut works", () => {
    for (const field of ["main", "cancel", "ptt"] as const) {
      expect(shown_hotkey_failure(null, {}, field)).toBeNull();
    }
  });
});

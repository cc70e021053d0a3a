import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stored_settings } from "../testing/fixtures";
import { SettingsAutosave } from "./autosave";
import { with_setting, type AppSettings, type HotkeyFailures } from "./settings";

function setup(update: (s: AppSettings) => Promise<unknown> = () => Promise.resolve(null)) {
  const sent: AppSettings[] = [];
  const autosave = new SettingsAutosave(
    {
      get_settings: () => Promise.resolve(stored_settings()),
      update_settings: (s) => {
        sent.push(s);
        return update(s);
      },
    },
    () => undefined,
  );
  return { autosave, sent };
}

describe("SettingsAutosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends one save with every change, 500 ms after the last", async () => {
    const { autosave, sent } = setup();
    await autosave.load();
    let s = autosave.settings!;
    for (const [key, value] of [["auto_paste", true], ["launch_at_login", true], ["strict_language", true]] as const) {
      s = with_setting(s, key, value);
      autosave.save(s);
      expect(autosave.settings).toBe(s);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ ...stored_settings(), auto_paste: true, launch_at_login: true, strict_language: true }]);
  });

  it("postpones the save by a change 400 ms after another", async () => {
    const { autosave, sent } = setup();
    await autosave.load();
    autosave.save(with_setting(autosave.settings!, "language", "de"));
    await vi.advanceTimersByTimeAsync(400);
    autosave.save(with_setting(autosave.settings!, "language", "fr"));
    await vi.advanceTimersByTimeAsync(499);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => s.language)).toEqual(["fr"]);
    // Keys without a control on the page go back exactly as they came.
    expect(sent[0].custom_api_url).toBe("https://speech.example.test");
    expect(sent[0].initial_prompt).toBe("LarkScrib, Preact");
    expect(sent[0].max_history_entries).toBe(250);
  });

  it("keeps a refusal as text until the next change, and clears it on a good save", async () => {
    const refusal = new Error("PTT hotkey is unavailable: same as recording hotkey");
    let refuse = true;
    const { autosave } = setup(() => (refuse ? Promise.reject(refusal) : Promise.resolve(null)));
    await autosave.load();
    autosave.save(with_setting(autosave.settings!, "ptt_hotkey", "Ctrl+Shift+Space"));
    await vi.advanceTimersByTimeAsync(500);
    expect(autosave.failure).toBe("Error: PTT hotkey is unavailable: same as recording hotkey");
    autosave.save(with_setting(autosave.settings!, "ptt_hotkey", "Ctrl+Alt+P"));
    expect(autosave.failure).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect(autosave.failure).toBe("Error: PTT hotkey is unavailable: same as recording hotkey");
    refuse = false;
    autosave.save(with_setting(autosave.settings!, "ptt_hotkey", "Ctrl+Alt+O"));
    await vi.advanceTimersByTimeAsync(500);
    expect(autosave.failure).toBeNull();
    expect(autosave.settings!.ptt_hotkey).toBe("Ctrl+Alt+O");
  });

  it("asks which shortcuts in force do not work after the load and after every save", async () => {
    const taken = { hotkey: "Failed to register shortcut: Ctrl+Shift+Space is already taken" };
    const answers: Array<() => Promise<HotkeyFailures>> = [
      () => Promise.resolve(taken),
      () => Promise.reject(new Error("command get_hotkey_failures not found")),
      () => Promise.resolve({}),
    ];
    const asked: string[] = [];
    let refuse = true;
    const autosave = new SettingsAutosave(
      {
        get_settings: () => Promise.resolve(stored_settings()),
        update_settings: () => {
          asked.push("update_settings");
          return refuse ? Promise.reject(new Error("Global hotkey is unavailable: x")) : Promise.resolve(null);
        },
        get_hotkey_failures: () => {
          asked.push("get_hotkey_failures");
          return answers.shift()!();
        },
      },
      () => undefined,
    );
    await autosave.load();
    expect(autosave.inactive).toEqual(taken);
    autosave.save(with_setting(autosave.settings!, "hotkey", "Ctrl+Alt+K"));
    await vi.advanceTimersByTimeAsync(500);
    // Not known after a refused save: nothing is claimed.
    expect(autosave.failure).toBe("Error: Global hotkey is unavailable: x");
    expect(autosave.inactive).toEqual({});
    refuse = false;
    autosave.save(with_setting(autosave.settings!, "hotkey", "Ctrl+Alt+J"));
    await vi.advanceTimersByTimeAsync(500);
    expect(autosave.inactive).toEqual({});
    expect(asked).toEqual([
      "get_hotkey_failures", "update_settings", "get_hotkey_failures", "update_settings", "get_hotkey_failures",
    ]);
  });

  it("sends nothing once disposed within the delay", async () => {
    const { autosave, sent } = setup();
    await autosave.load();
    autosave.save(with_setting(autosave.settings!, "auto_paste", true));
    await vi.advanceTimersByTimeAsync(300);
    autosave.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(0);
  });

  it("keeps loading state and failure when the settings cannot be read", async () => {
    const autosave = new SettingsAutosave(
      { get_settings: () => Promise.reject(new Error("settings rwlock poisoned")), update_settings: vi.fn() },
      () => undefined,
    );
    expect(autosave.loading).toBe(true);
    await autosave.load();
    expect(autosave.loading).toBe(false);
    expect(autosave.settings).toBeNull();
    expect(autosave.failure).toBe("Error: settings rwlock poisoned");
  });
});

import { useRedraw } from "../hooks";
import { useEffect, useState } from "preact/hooks";
import { invoke_command } from "../bridge";
import { SettingsAutosave } from "../logic/autosave";
import type { AppSettings, HotkeyFailures } from "../logic/settings";

export function useSettingsAutosave(): SettingsAutosave {
  const redraw = useRedraw();
  const [autosave] = useState(
    () =>
      new SettingsAutosave(
        {
          get_settings: () => invoke_command<AppSettings>("get_settings"),
          update_settings: (settings) => invoke_command("update_settings", { settings }),
          get_hotkey_failures: () => invoke_command<HotkeyFailures>("get_hotkey_failures"),
        },
        redraw,
      ),
  );
  useEffect(() => {
    void autosave.load();
    return () => autosave.dispose();
  }, []);
  return autosave;
}

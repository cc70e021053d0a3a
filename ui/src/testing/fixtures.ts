import type { AppSettings } from "../logic/settings";

// The program's default settings, with two keys that no page shows set to values a page could
// lose if it rebuilt the object instead of copying it.
export function stored_settings(): AppSettings {
  return {
    hotkey: "Ctrl+Shift+Space",
    recording_mode: "toggle",
    auto_silence_duration_ms: 2000,
    auto_paste: false,
    paste_to_original_window: false,
    cancel_hotkey: "Escape",
    ptt_hotkey: "",
    history_enabled: false,
    max_history_entries: 250,
    max_recording_duration_secs: 120,
    launch_at_login: false,
    language: "en",
    strict_language: false,
    custom_api_url: "https://speech.example.test",
    show_recording_overlay: true,
    completion_notification: true,
    initial_prompt: "LarkScrib, Preact",
    onboarding_completed: true,
  };
}

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { HotkeyField } from "../components/HotkeyField";
import { GearIcon, InfoIcon } from "../components/icons";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { LanguageTable } from "../logic/languages";
import { ensure_notification_permission } from "../logic/notification";
import {
  MAX_RECORDING_SLIDER_SECS,
  format_duration_secs,
  format_silence_ms,
  shown_hotkey_failure,
  shown_max_recording_secs,
  with_setting,
  type AppSettings,
  type HotkeyFailures,
  type HotkeyFieldName,
  type RecordingMode,
} from "../logic/settings";
import { useSettingsAutosave } from "./useSettingsAutosave";

const WEBSITE_URL = "https://larkscrib.app";

type BooleanSetting = {
  [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never;
}[keyof AppSettings];

const SECTIONS = [{ id: "general", label: "General" }] as const;

function page_notification_access() {
  return {
    permission: () => Notification.permission,
    is_permission_granted: () => invoke("plugin:notification|is_permission_granted"),
    request_permission: () => Notification.requestPermission(),
  };
}

export function SettingsPage() {
  const [section, setSection] = useState<string>("general");
  const [version, setVersion] = useState("");

  useEffect(() => {
    void ensure_notification_permission(page_notification_access());
    invoke<string>("plugin:app|version").then(setVersion, () => undefined);
  }, []);

  return (
    <div class="flex h-screen select-none bg-neutral-100 text-neutral-900">
      <nav class="flex w-48 shrink-0 flex-col gap-0.5 border-r border-neutral-300/50 bg-neutral-200/60 px-2 pb-4 pt-6">
        <div class="mb-2 px-3 text-[11px] font-semibold uppercase tracking-wider text-neutral-400">
          Settings
        </div>
        {SECTIONS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            onClick={() => setSection(id)}
            class={`flex h-8 items-center gap-2.5 rounded-lg px-3 text-[13px] font-medium transition-all duration-150 ${nav_look(
              section === id,
            )}`}
          >
            <GearIcon class="h-4 w-4 opacity-70" />
            {label}
          </button>
        ))}
        <div class="mt-auto">
          <button
            type="button"
            onClick={() => void invoke("plugin:shell|open", { path: WEBSITE_URL }).catch(() => undefined)}
            class={`flex h-8 w-full items-center gap-2.5 rounded-lg px-3 text-[13px] font-medium transition-all duration-150 ${nav_look(
              false,
            )}`}
          >
            <InfoIcon class="h-4 w-4 opacity-70" />
            About
            <span class="ml-auto text-[11px] text-neutral-400">↗</span>
          </button>
          {version !== "" && (
            <div class="px-3 pt-1.5 text-[10px] text-neutral-400">LarkScrib v{version}</div>
          )}
        </div>
      </nav>
      <main class="flex-1 overflow-y-auto bg-white p-8">
        <GeneralSection />
      </main>
    </div>
  );
}

function nav_look(selected: boolean): string {
  return selected
    ? "bg-white text-neutral-900 shadow-small shadow-neutral-300/50"
    : "text-neutral-500 hover:bg-neutral-200/80 hover:text-neutral-700";
}

function GeneralSection() {
  const autosave = useSettingsAutosave();
  const [accessibilityHint, setAccessibilityHint] = useState(false);
  const settings = autosave.settings;
  if (settings === null) return <LoadingPlaceholder />;

  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
    autosave.save(with_setting(settings, key, value));
  const switchRow = (key: BooleanSetting, label: string, description?: string) => (
    <SettingRow label={label} description={description}>
      <ToggleSwitch label={label} checked={settings[key]} onChange={(v) => set(key, v)} />
    </SettingRow>
  );

  const setAutoPaste = async (on: boolean) => {
    if (on) {
      try {
        const granted = await invoke("request_accessibility_permission");
        if (granted === false) setAccessibilityHint(true);
      } catch {
        return;
      }
    } else {
      setAccessibilityHint(false);
    }
    // Taken from the latest copy: other changes may have landed while the answer was pending.
    autosave.save(with_setting(autosave.settings ?? settings, "auto_paste", on));
  };

  const hotkeyRow = (
    field: HotkeyFieldName,
    key: "hotkey" | "cancel_hotkey" | "ptt_hotkey",
    label: string,
    description: string,
    defaultValue: string,
    allowSingleKey = false,
  ) => (
    <SettingRow label={label} description={description}>
      <div class="flex flex-col items-end gap-1">
        <HotkeyField
          label={label}
          value={settings[key]}
          defaultValue={defaultValue}
          allowSingleKey={allowSingleKey}
          onChange={(v) => set(key, v)}
        />
        <HotkeyFailure failure={autosave.failure} inactive={autosave.inactive} field={field} />
      </div>
    </SettingRow>
  );

  return (
    <div class="flex max-w-xl flex-col gap-6">
      <h2 class="text-lg font-semibold text-neutral-900">General</h2>

      <SettingsCard>
        {hotkeyRow("main", "hotkey", "Global Hotkey", "Start / stop recording", "Ctrl+Shift+Space")}
        {hotkeyRow("cancel", "cancel_hotkey", "Cancel Hotkey", "Discard current recording", "Escape", true)}
        {hotkeyRow("ptt", "ptt_hotkey", "Push-to-Talk", "Hold to record, release to transcribe", "")}
        <SettingRow label="Language">
          <SelectField
            value={settings.language}
            options={LanguageTable}
            onChange={(v) => set("language", v)}
          />
        </SettingRow>
        {switchRow(
          "strict_language",
          "Strict language",
          "Force transcription in the selected language. When off, language is auto-detected with a soft hint.",
        )}
      </SettingsCard>

      <SettingsCard>
        <RecordingModeBlock mode={settings.recording_mode} onChange={(v) => set("recording_mode", v)} />
        {settings.recording_mode === "auto_silence" && (
          <SliderBlock
            title="Silence Duration"
            badge={format_silence_ms(settings.auto_silence_duration_ms)}
            min={1000}
            max={5000}
            step={500}
            value={settings.auto_silence_duration_ms}
            left="1s"
            right="5s"
            onChange={(v) => set("auto_silence_duration_ms", v)}
          />
        )}
      </SettingsCard>

      <SettingsCard>
        <SettingRow label="Auto-paste" description="Paste transcription into active window">
          <ToggleSwitch label="Auto-paste" checked={settings.auto_paste} onChange={(v) => void setAutoPaste(v)} />
        </SettingRow>
        {settings.auto_paste && accessibilityHint && (
          <div class="bg-hint-50/80 px-4 py-2.5 text-[11px] leading-relaxed text-hint-800">
            Open <span class="font-semibold">System Settings → Privacy &amp; Security → Accessibility</span> and
            enable LarkScrib.
          </div>
        )}
        {settings.auto_paste &&
          switchRow("paste_to_original_window", "Paste to original window", "Always paste into the app where recording started")}
        {switchRow("show_recording_overlay", "Recording Overlay", "Show floating indicator while recording")}
        {switchRow("completion_notification", "Notifications", "Notify after successful transcription")}
        {switchRow("launch_at_login", "Launch at Login", "Start LarkScrib when you log in")}
      </SettingsCard>

      <SettingsCard>
        <SliderBlock
          title="Max Recording Duration"
          badge={format_duration_secs(shown_max_recording_secs(settings.max_recording_duration_secs))}
          min={10}
          max={MAX_RECORDING_SLIDER_SECS}
          step={10}
          value={shown_max_recording_secs(settings.max_recording_duration_secs)}
          left="10s"
          right={format_duration_secs(MAX_RECORDING_SLIDER_SECS)}
          onChange={(v) => set("max_recording_duration_secs", v)}
        />
      </SettingsCard>
    </div>
  );
}

function SettingsCard({ children }: { children: ComponentChildren }) {
  return (
    <div class="divide-y divide-neutral-200 rounded-xl border border-neutral-200 bg-neutral-50/50">
      {children}
    </div>
  );
}

function SettingRow({
  label,
  description,
  children,
}: {
  label: string;
  description?: string;
  children: ComponentChildren;
}) {
  return (
    <div class="flex items-center justify-between gap-4 px-4 py-3.5">
      <div class="min-w-0 shrink">
        <div class="text-[13px] font-medium text-neutral-800">{label}</div>
        {description && <div class="mt-0.5 text-[11px] text-neutral-400">{description}</div>}
      </div>
      <div class="shrink-0">{children}</div>
    </div>
  );
}

// Under a shortcut field: why the back end refused it, when the kept failure is about it, or
// why the shortcut in force does not work.
function HotkeyFailure({
  failure,
  inactive,
  field,
}: {
  failure: string | null;
  inactive: HotkeyFailures;
  field: HotkeyFieldName;
}) {
  const lines = shown_hotkey_failure(failure, inactive, field);
  if (lines === null) return null;
  return (
    <div class="max-w-[320px] text-right" data-hotkey-failure={field}>
      {lines.message && <div class="text-[11px] text-danger-600">{lines.message}</div>}
      {lines.detail && <div class="mt-0.5 text-[10px] text-danger-500/90">{lines.detail}</div>}
    </div>
  );
}

function SelectField({
  value,
  options,
  onChange,
}: {
  value: string;
  options: ReadonlyArray<readonly [string, string]>;
  onChange: (value: string) => void;
}) {
  // A stored value outside the list shows the first entry without changing the setting.
  const shown = options.some(([code]) => code === value) ? value : options[0][0];
  return (
    <select
      value={shown}
      onChange={(event) => onChange(event.currentTarget.value)}
      class="rounded-lg border border-neutral-300 bg-white px-3 py-1.5 text-[13px] text-neutral-700 shadow-small transition-colors duration-150 focus:border-accent-500 focus:outline-none focus:ring-1 focus:ring-accent-500/30"
    >
      {options.map(([code, label]) => (
        <option key={code} value={code}>
          {label}
        </option>
      ))}
    </select>
  );
}

const MODES: ReadonlyArray<{ value: RecordingMode; title: string; description: string }> = [
  { value: "toggle", title: "Toggle", description: "Press once to start, press again to stop" },
  { value: "auto_silence", title: "Auto-silence", description: "Stops automatically after silence" },
];

function RecordingModeBlock({ mode, onChange }: { mode: string; onChange: (mode: RecordingMode) => void }) {
  return (
    <div class="px-4 py-3.5">
      <div class="mb-3 text-[13px] font-medium text-neutral-800">Recording Mode</div>
      <div class="flex flex-col gap-2">
        {MODES.map((option) => {
          const selected = option.value === mode;
          return (
            <label
              key={option.value}
              class={`flex cursor-pointer items-start gap-3 rounded-lg border p-3 transition-all duration-150 ${
                selected ? "border-accent-500 bg-accent-50/50" : "border-neutral-200 bg-white hover:border-neutral-300"
              }`}
            >
              <input
                type="radio"
                name="recording_mode"
                value={option.value}
                checked={selected}
                onChange={() => onChange(option.value)}
                class="mt-0.5 accent-accent-600"
              />
              <div>
                <div class="text-[13px] font-medium text-neutral-800">{option.title}</div>
                <div class="text-[11px] text-neutral-400">{option.description}</div>
              </div>
            </label>
          );
        })}
      </div>
    </div>
  );
}

function SliderBlock(props: {
  title: string;
  badge: string;
  min: number;
  max: number;
  step: number;
  value: number;
  left: string;
  right: string;
  onChange: (value: number) => void;
}) {
  return (
    <div class="px-4 py-3.5">
      <div class="mb-2 flex items-center justify-between">
        <span class="text-[13px] font-medium text-neutral-800">{props.title}</span>
        <span class="rounded bg-neutral-100 px-2 py-0.5 font-mono text-xs text-neutral-500" data-badge>
          {props.badge}
        </span>
      </div>
      <input
        type="range"
        aria-label={props.title}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onInput={(event) => props.onChange(Number(event.currentTarget.value))}
        class="w-full accent-accent-600"
      />
      <div class="mt-1 flex justify-between text-[11px] text-neutral-400">
        <span>{props.left}</span>
        <span>{props.right}</span>
      </div>
    </div>
  );
}

function LoadingPlaceholder() {
  return (
    <div class="flex max-w-xl animate-pulse flex-col gap-6" data-loading>
      <div class="h-5 w-20 rounded bg-neutral-200" />
      <div class="divide-y divide-neutral-200 rounded-xl border border-neutral-200 bg-neutral-50/50">
        {[0, 1, 2].map((i) => (
          <div key={i} class="flex items-center justify-between p-4">
            <div class="flex flex-col gap-1.5">
              <div class="h-3.5 w-24 rounded bg-neutral-200" />
              <div class="h-2.5 w-40 rounded bg-neutral-100" />
            </div>
            <div class="h-6 w-20 rounded-lg bg-neutral-200" />
          </div>
        ))}
      </div>
      <div class="rounded-xl border border-neutral-200 bg-neutral-50/50 p-4">
        <div class="mb-3 h-3.5 w-28 rounded bg-neutral-200" />
        <div class="h-16 w-full rounded-lg bg-neutral-100" />
      </div>
    </div>
  );
}

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { close_own_window, invoke, invoke_command } from "../bridge";
import { HotkeyField } from "../components/HotkeyField";
import { CheckIcon, ClipboardIcon, KeyboardIcon, MicrophoneIcon } from "../components/icons";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { LanguageTable, language_label } from "../logic/languages";
import { FADE_MS, STEP_COUNT, finish_onboarding, summary_paste_text } from "../logic/onboarding";
import { with_setting, type AppSettings } from "../logic/settings";

const PRIMARY =
  "rounded-xl bg-accent-600 px-6 py-3 text-sm font-medium text-white transition-colors hover:bg-accent-700 cursor-pointer disabled:opacity-60 disabled:cursor-not-allowed";

export function OnboardingPage() {
  const [step, setStep] = useState(0);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [visible, setVisible] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const running = useRef(false);

  useEffect(() => {
    invoke_command<AppSettings>("get_settings").then(setSettings, () => undefined);
  }, []);

  if (settings === null) {
    return (
      <div class="flex h-screen items-center justify-center bg-white text-sm text-neutral-400">Loading...</div>
    );
  }

  // Each change schedules its own timer; the last one to fire decides the step.
  const go_to = (next: number) => {
    setVisible(false);
    setTimeout(() => {
      setStep(next);
      setVisible(true);
    }, FADE_MS);
  };
  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
    setSettings((current) => (current === null ? current : with_setting(current, key, value)));

  const finish = async () => {
    if (running.current) return;
    running.current = true;
    setFinishing(true);
    await finish_onboarding(settings, {
      request_notification_permission: () => invoke("request_notification_permission"),
      complete_onboarding: (final) => invoke_command("complete_onboarding", { settings: final }),
      close_own_window,
      log: console,
    });
    running.current = false;
    setFinishing(false);
  };

  return (
    <div class="flex h-screen select-none flex-col bg-white p-8">
      <div
        data-step={step}
        class={`flex flex-1 flex-col transition-all duration-200 ease-out ${
          visible ? "translate-x-0 opacity-100" : "translate-x-4 opacity-0"
        }`}
      >
        {step === 0 && <WelcomeStep next={() => go_to(1)} />}
        {step === 1 && (
          <LanguageStep language={settings.language} onLanguage={(v) => set("language", v)} next={() => go_to(2)} />
        )}
        {step === 2 && <WorkflowStep settings={settings} set={set} next={() => go_to(3)} />}
        {step === 3 && <DoneStep settings={settings} finishing={finishing} finish={() => void finish()} />}
      </div>
      <StepDots current={step} />
    </div>
  );
}

function StepDots({ current }: { current: number }) {
  return (
    <div class="mt-6 flex justify-center gap-2">
      {Array.from({ length: STEP_COUNT }, (_, i) => (
        <span
          key={i}
          class={`h-2 w-2 rounded-full transition-colors duration-300 ${i === current ? "bg-accent-600" : "bg-neutral-300"}`}
        />
      ))}
    </div>
  );
}

function WelcomeStep({ next }: { next: () => void }) {
  return (
    <div class="flex flex-1 flex-col items-center justify-center text-center">
      <h1 class="mb-3 text-2xl font-bold text-neutral-900">LarkScrib</h1>
      <p class="mb-8 text-neutral-500">Turn your voice into text. Press a hotkey, speak, done.</p>
      <button type="button" class={PRIMARY} onClick={next}>
        Get Started
      </button>
    </div>
  );
}

function LanguageStep({
  language,
  onLanguage,
  next,
}: {
  language: string;
  onLanguage: (code: string) => void;
  next: () => void;
}) {
  return (
    <div class="flex flex-1 flex-col">
      <h2 class="mb-1 text-xl font-bold text-neutral-900">Choose your language</h2>
      <p class="mb-5 text-sm text-neutral-500">Select the language you'll speak most often</p>
      <div class="grid grid-cols-3 gap-2">
        {LanguageTable.map(([code, label]) => (
          <button
            key={code}
            type="button"
            aria-pressed={code === language}
            onClick={() => onLanguage(code)}
            class={`flex items-center gap-2 rounded-xl border px-3 py-2.5 text-left transition ${
              code === language ? "border-accent-500 bg-accent-50/50" : "border-neutral-200 bg-white hover:border-neutral-300"
            }`}
          >
            <span class="font-mono text-[11px] uppercase text-neutral-400">{code}</span>
            <span class="text-[13px] text-neutral-800">{label}</span>
          </button>
        ))}
      </div>
      <button type="button" class={`${PRIMARY} mt-auto w-full`} onClick={next}>
        Continue
      </button>
    </div>
  );
}

function Panel({ children }: { children: ComponentChildren }) {
  return <div class="rounded-xl border border-neutral-200 bg-neutral-50/50 p-4">{children}</div>;
}

function WorkflowStep({
  settings,
  set,
  next,
}: {
  settings: AppSettings;
  set: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  next: () => void;
}) {
  return (
    <div class="flex flex-1 flex-col">
      <h2 class="mb-5 text-xl font-bold text-neutral-900">Set up your workflow</h2>
      <div class="flex flex-col gap-3">
        <Panel>
          <div class="text-[13px] font-medium text-neutral-800">Recording Shortcut</div>
          <div class="mb-3 mt-1 text-[11px] text-neutral-400">Press to change</div>
          <HotkeyField label="Recording Shortcut" value={settings.hotkey} onChange={(v) => set("hotkey", v)} />
        </Panel>
        <Panel>
          <div class="text-[13px] font-medium text-neutral-800">Push-to-Talk Shortcut</div>
          <div class="mb-3 mt-1 text-[11px] text-neutral-400">Hold to record, release to transcribe (optional)</div>
          <HotkeyField
            label="Push-to-Talk Shortcut"
            value={settings.ptt_hotkey}
            defaultValue=""
            onChange={(v) => set("ptt_hotkey", v)}
          />
        </Panel>
        <Panel>
          <div class="flex items-center justify-between">
            <div>
              <div class="text-[13px] font-medium text-neutral-800">Auto-paste</div>
              <div class="mt-0.5 text-[11px] text-neutral-400">Automatically paste transcription into the active window</div>
            </div>
            <ToggleSwitch label="Auto-paste" pointer checked={settings.auto_paste} onChange={(v) => set("auto_paste", v)} />
          </div>
          {settings.auto_paste && <AccessibilityPanel />}
        </Panel>
      </div>
      <button type="button" class={`${PRIMARY} mt-auto w-full`} onClick={next}>
        Continue
      </button>
    </div>
  );
}

// Asks for the permission each time it is shown, and again on "Grant Access".
function AccessibilityPanel() {
  const [granted, setGranted] = useState<boolean | null>(null);
  const ask = () =>
    invoke<boolean>("request_accessibility_permission").then(
      (answer) => setGranted(answer),
      () => undefined,
    );
  useEffect(() => void ask(), []);

  return (
    <div class="mt-3 flex items-center border-t border-neutral-200 pt-3" data-accessibility>
      {granted === true ? (
        <>
          <CheckIcon class="h-4 w-4 text-granted-600" />
          <span class="ml-2 text-xs text-granted-700">Accessibility permission granted</span>
        </>
      ) : (
        <>
          <span class="text-xs text-neutral-500">This requires Accessibility permission</span>
          <button
            type="button"
            onClick={() => void ask()}
            class="ml-auto rounded-lg bg-accent-600 px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-accent-700"
          >
            Grant Access
          </button>
        </>
      )}
    </div>
  );
}

function DoneStep({
  settings,
  finishing,
  finish,
}: {
  settings: AppSettings;
  finishing: boolean;
  finish: () => void;
}) {
  const rows: Array<[(props: { class: string }) => preact.JSX.Element, string]> = [
    [KeyboardIcon, `Press ${settings.hotkey} to start recording`],
    [MicrophoneIcon, `Speak naturally in ${language_label(settings.language)}`],
    [ClipboardIcon, summary_paste_text(settings.auto_paste)],
  ];
  return (
    <div class="flex flex-1 flex-col justify-center">
      <h2 class="mb-6 text-center text-xl font-bold text-neutral-900">You're all set!</h2>
      <div class="mb-8 flex flex-col gap-3">
        {rows.map(([Icon, text]) => (
          <div key={text} class="flex items-center gap-4 rounded-xl border border-neutral-200 bg-neutral-50/50 p-4">
            <div class="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-accent-50">
              <Icon class="h-5 w-5 text-accent-600" />
            </div>
            <span class="text-[13px] text-neutral-700">{text}</span>
          </div>
        ))}
      </div>
      <button type="button" class={`${PRIMARY} w-full`} onClick={finish}>
        {finishing ? "Saving..." : "Start using LarkScrib"}
      </button>
    </div>
  );
}

import { useRedraw } from "../hooks";
import { Fragment } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { in_desktop_shell, invoke_command } from "../bridge";
import { HotkeyCapture, type CaptureOptions } from "../logic/capture";
import { shortcut_caps } from "../logic/hotkeys";

interface HotkeyFieldProps {
  value: string;
  onChange: (text: string) => void;
  defaultValue?: string;
  allowSingleKey?: boolean;
  label?: string;
}

function fire_and_forget(cmd: string) {
  if (in_desktop_shell) invoke_command(cmd).catch(() => undefined);
}

export function HotkeyField({
  value,
  onChange,
  defaultValue = "Ctrl+Shift+Space",
  allowSingleKey = false,
  label,
}: HotkeyFieldProps) {
  const redraw = useRedraw();
  const button = useRef<HTMLButtonElement>(null);
  const report = useRef(onChange);
  report.current = onChange;
  const options: CaptureOptions = { value, defaultValue, allowSingleKey };

  const capture = useRef<HotkeyCapture | null>(null);
  if (capture.current === null) {
    capture.current = new HotkeyCapture(
      {
        now: () => Date.now(),
        suspend_hotkeys: () => fire_and_forget("suspend_hotkeys"),
        resume_hotkeys: () => fire_and_forget("resume_hotkeys"),
        report: (text) => report.current(text),
        refocus_later: () => requestAnimationFrame(() => button.current?.focus()),
        changed: redraw,
      },
      options,
    );
  }
  const field = capture.current;
  useEffect(() => field.update(options), [value, defaultValue, allowSingleKey]);
  // A field that goes away mid-capture still ends the suspension.
  useEffect(() => () => field.dispose(), []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (field.press(event)) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (field.release()) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  return (
    <div class="flex items-center gap-2">
      <button
        ref={button}
        type="button"
        aria-label={label}
        data-capturing={field.capturing}
        onClick={() => {
          field.start();
          button.current?.focus();
        }}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
        onBlur={() => field.blur()}
        class={`flex items-center gap-1 rounded-lg border px-3 py-1.5 text-left font-mono text-[13px] transition-all duration-150 ${
          field.capturing
            ? "border-accent-500 bg-accent-50 text-accent-600 ring-2 ring-accent-500/20"
            : "border-neutral-300 bg-white text-neutral-700 shadow-small hover:border-neutral-400"
        }`}
      >
        {field.capturing ? (
          <span class="animate-pulse text-accent-500">Press keys...</span>
        ) : value === "" ? (
          <span class="text-xs text-neutral-400">Not set</span>
        ) : (
          shortcut_caps(field.display).map((cap, i) => (
            <Fragment key={i}>
              {i > 0 && <span class="text-neutral-300">+</span>}
              <kbd class="rounded border border-neutral-200 bg-neutral-100 px-1.5 py-0.5 text-xs font-semibold text-neutral-600">
                {cap}
              </kbd>
            </Fragment>
          ))
        )}
      </button>
      <button
        type="button"
        onClick={(event) => {
          event.stopPropagation();
          field.reset();
        }}
        class="text-[11px] font-medium text-neutral-400 transition-colors hover:text-neutral-600"
      >
        Reset
      </button>
    </div>
  );
}

interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  pointer?: boolean;
  label?: string;
}

// Keeps no state: the caller flips `checked`.
export function ToggleSwitch({ checked, onChange, pointer = false, label }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      class={`relative inline-flex h-6 w-11 shrink-0 rounded-full transition-colors duration-200 focus:outline-none focus:ring-2 focus:ring-accent-500/30 focus:ring-offset-1 focus:ring-offset-white ${
        checked ? "bg-accent-600" : "bg-neutral-300"
      } ${pointer ? "cursor-pointer" : "cursor-default"}`}
    >
      <span
        class={`absolute left-0.5 top-[3px] h-[18px] w-[18px] rounded-full bg-white shadow-small transition-transform duration-200 ${
          checked ? "translate-x-5" : "translate-x-0"
        }`}
      />
    </button>
  );
}

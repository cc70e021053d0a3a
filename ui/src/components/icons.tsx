// Line icons on a 24-unit box: stroke 1.5 (2 where noted), round caps and joins.
import type { JSX } from "preact";

function Line({ class: className, width = 1.5, children }: { class: string; width?: number; children: JSX.Element | JSX.Element[] }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={width}
      stroke-linecap="round"
      stroke-linejoin="round"
      class={className}
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const GearIcon = ({ class: c }: { class: string }) => (
  <Line class={c}>
    <path d="M10.3 4.3c.4-1.7 3-1.7 3.4 0a1.7 1.7 0 0 0 2.6 1.1c1.5-.9 3.3.8 2.4 2.4a1.7 1.7 0 0 0 1 2.5c1.8.5 1.8 3 0 3.5a1.7 1.7 0 0 0-1 2.5c.9 1.6-.9 3.4-2.4 2.4a1.7 1.7 0 0 0-2.6 1.1c-.4 1.7-3 1.7-3.4 0a1.7 1.7 0 0 0-2.6-1.1c-1.5 1-3.3-.8-2.4-2.4a1.7 1.7 0 0 0-1-2.5c-1.8-.5-1.8-3 0-3.5a1.7 1.7 0 0 0 1-2.5c-.9-1.6.9-3.3 2.4-2.4a1.7 1.7 0 0 0 2.6-1.1z" />
    <circle cx="12" cy="12" r="3" />
  </Line>
);

export const InfoIcon = ({ class: c }: { class: string }) => (
  <Line class={c}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5M12 8h.01" />
  </Line>
);

export const KeyboardIcon = ({ class: c }: { class: string }) => (
  <Line class={c} width={2}>
    <rect x="2" y="6" width="20" height="12" rx="2" />
    <path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" />
  </Line>
);

export const MicrophoneIcon = ({ class: c }: { class: string }) => (
  <Line class={c} width={2}>
    <rect x="9" y="2" width="6" height="12" rx="3" />
    <path d="M5 10v1a7 7 0 0 0 14 0v-1M12 18v4M8 22h8" />
  </Line>
);

export const ClipboardIcon = ({ class: c }: { class: string }) => (
  <Line class={c} width={2}>
    <rect x="8" y="2" width="8" height="4" rx="1" />
    <path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2" />
  </Line>
);

export const CheckIcon = ({ class: c, width = 2.5 }: { class: string; width?: number }) => (
  <Line class={c} width={width}>
    <path d="M20 6 9 17l-5-5" />
  </Line>
);

export const SearchIcon = ({ class: c }: { class: string }) => (
  <Line class={c} width={2}>
    <circle cx="11" cy="11" r="7" />
    <path d="m20 20-4-4" />
  </Line>
);

export const ArrowRightIcon = ({ class: c }: { class: string }) => (
  <Line class={c} width={2}>
    <path d="M5 12h14M13 6l6 6-6 6" />
  </Line>
);

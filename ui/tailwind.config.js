// The theme takes every colour, font, shadow and radius from the custom properties declared in
// src/styles.css, so the tokens live in one place and utilities only name them.

/** A palette entry whose value is an oklch triple in a custom property; "/50" suffixes work. */
const oklch = (name) => `oklch(var(--color-${name}) / <alpha-value>)`;

const palette = {};
for (const step of [50, 100, 200, 300, 400, 500, 600, 700, 800, 900]) {
  palette[step] = oklch(`neutral-${step}`);
}

/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  future: { hoverOnlyWhenSupported: true },
  theme: {
    colors: {
      transparent: "transparent",
      current: "currentColor",
      black: "rgb(0 0 0 / <alpha-value>)",
      white: "rgb(255 255 255 / <alpha-value>)",
      neutral: palette,
      accent: {
        50: oklch("accent-50"),
        500: oklch("accent-500"),
        600: oklch("accent-600"),
        700: oklch("accent-700"),
      },
      danger: { 50: oklch("danger-50"), 500: oklch("danger-500"), 600: oklch("danger-600") },
      hint: { 50: oklch("hint-50"), 800: oklch("hint-800") },
      success: { 100: oklch("success-100"), 600: oklch("success-600") },
      granted: { 600: oklch("granted-600"), 700: oklch("granted-700") },
      "indicator-pill": "rgb(26 27 46 / <alpha-value>)",
    },
    fontFamily: {
      sans: "var(--font-sans-stack)",
      mono: "var(--font-mono-stack)",
    },
    borderRadius: {
      none: "0",
      DEFAULT: "0.25rem",
      md: "0.375rem",
      lg: "0.5rem",
      xl: "0.75rem",
      "2xl": "1rem",
      full: "3.40282e38px",
    },
    extend: {
      spacing: { 4.5: "1.125rem", 5.5: "1.375rem" },
      boxShadow: {
        small: "0 1px 3px 0 #0000001a, 0 1px 2px -1px #0000001a",
      },
      transitionProperty: {
        colors:
          "color, background-color, border-color, outline-color, text-decoration-color, fill, stroke",
      },
      backdropBlur: { pill: "8px" },
    },
  },
  plugins: [],
};

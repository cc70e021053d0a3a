import { describe, expect, it } from "vitest";

// The page logic stays free of views and of the shell: it imports only its own modules and
// touches no browser global.
const sources = Object.entries(
  import.meta.glob<string>(["./*.ts", "!./*.test.ts"], { query: "?raw", import: "default", eager: true }),
);

describe("page logic", () => {
  it("has modules to check", () => {
    expect(sources.map(([file]) => file)).toContain("./hotkeys.ts");
  });

  it.each(sources)("%s imports only other logic modules", (_, text) => {
    const imports = [...text.matchAll(/from\s+"([^"]+)"/g)].map((m) => m[1]);
    expect(imports.filter((i) => !/^\.\/\w+$/.test(i))).toEqual([]);
    expect(text).not.toMatch(/\b(window|document|navigator|Notification)\.\w|__LARKSCRIB__/);
  });
});

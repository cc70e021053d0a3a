import { afterEach, describe, expect, it, vi } from "vitest";
import {
  UpdateFlow,
  changelog_address,
  format_release_date,
  parse_release_notes,
  releases_of,
  type HttpAnswer,
  type UpdateCalls,
  type UpdateInfo,
} from "./update";

describe("parse_release_notes", () => {
  it.each([
    ["- Added: dark mode", [{ prefix: "Added", text: "dark mode" }]],
    ["- Fixed:   a crash on start", [{ prefix: "Fixed", text: "a crash on start" }]],
    ["- Changed:no space", [{ prefix: "Changed", text: "no space" }]],
    ["- fixed: lower case", [{ prefix: null, text: "fixed: lower case" }]],
    ["- Fixed a typo", [{ prefix: null, text: "Fixed a typo" }]],
    ["- Removed: not a prefix", [{ prefix: null, text: "Removed: not a prefix" }]],
    ["- Fixed:", [{ prefix: "Fixed", text: "" }]],
    ["   - Added: indented  \r", [{ prefix: "Added", text: "indented" }]],
    ["* star\n-dash without space\nplain text\n-", []],
    ["", []],
  ])("%j", (notes, items) => {
    expect(parse_release_notes(notes)).toEqual(items);
  });

  it("keeps the items in order and drops every other line", () => {
    const notes = "Highlights:\n- Added: history search\n\n* not an item\n- Faster start\n- Changed: tray menu";
    expect(parse_release_notes(notes)).toEqual([
      { prefix: "Added", text: "history search" },
      { prefix: null, text: "Faster start" },
      { prefix: "Changed", text: "tray menu" },
    ]);
  });
});

describe("format_release_date", () => {
  afterEach(() => void vi.unstubAllEnvs());

  it.each([
    ["UTC", "2026-12-01T00:00:00Z", "Dec 1, 2026"],
    ["Pacific/Kiritimati", "2026-12-01T12:00:00Z", "Dec 2, 2026"],
    ["America/Los_Angeles", "2026-12-01T03:00:00Z", "Nov 30, 2026"],
    ["America/Los_Angeles", "2026-12-01T03:00:00+09:00", "Nov 30, 2026"],
    // A date alone names that calendar day in every zone.
    ["America/Los_Angeles", "2026-12-01", "Dec 1, 2026"],
    ["Pacific/Kiritimati", "2026-01-09", "Jan 9, 2026"],
  ])("in %s shows %s as %s", (tz, text, shown) => {
    vi.stubEnv("TZ", tz);
    expect(format_release_date(text)).toBe(shown);
  });

  it.each(["soon", "", "2026-13-45", "yesterday at noon"])("shows %j, which is no date, unchanged", (text) => {
    expect(format_release_date(text)).toBe(text);
  });
});

describe("changelog_address", () => {
  it("appends the path and the running version", () => {
    expect(changelog_address("https://api.example.test", "0.2.9")).toBe(
      "https://api.example.test/api/v1/update/changelog?current_version=0.2.9",
    );
  });
});

describe("releases_of", () => {
  const good = { version: "0.3.0", pub_date: "2026-12-01", notes: "- Added: x" };
  it.each([
    ["a list", { releases: [good] }, [good]],
    ["an empty list", { releases: [] }, []],
    ["no releases key", {}, []],
    ["null releases", { releases: null }, []],
    ["releases that are no list", { releases: "0.3.0" }, []],
    ["a reply that is no object", "oops", []],
    ["null", null, []],
    ["elements that break the format", { releases: [1, null, { version: 3, pub_date: "", notes: "" }, { version: "0.3.1" }, good] }, [good]],
  ])("%s", (_, reply, releases) => {
    expect(releases_of(reply)).toEqual(releases);
  });
});

const AVAILABLE: UpdateInfo = { current_version: "0.2.9", latest_version: "0.3.0", update_available: true };
const RELEASES = [{ version: "0.3.0", pub_date: "2026-12-01", notes: "- Added: x" }];

function answer(status: number, body: () => unknown): HttpAnswer {
  return { ok: status >= 200 && status <= 299, json: async () => body() };
}

function flow(overrides: Partial<UpdateCalls> = {}) {
  const seen: string[] = [];
  const calls: UpdateCalls = {
    check_for_update_info: vi.fn(async () => AVAILABLE),
    get_app_config: vi.fn(async () => ({ backend_url: "http://127.0.0.1:8787" })),
    fetch: vi.fn(async () => answer(200, () => ({ releases: RELEASES }))),
    install_update: vi.fn(() => new Promise<unknown>(() => undefined)),
    ...overrides,
  };
  const made = new UpdateFlow(calls, () => seen.push(made.state));
  return { flow: made, calls, seen };
}

describe("UpdateFlow", () => {
  it("checks, fetches the changelog for the running version and offers the update", async () => {
    const { flow: f, calls, seen } = flow();
    await f.check();
    expect(calls.fetch).toHaveBeenCalledWith("http://127.0.0.1:8787/api/v1/update/changelog?current_version=0.2.9");
    expect(seen).toEqual(["loading", "update_available"]);
    expect([f.info, f.releases]).toEqual([AVAILABLE, RELEASES]);
  });

  it("is up to date without asking for the changelog", async () => {
    const info = { current_version: "0.2.9", latest_version: null, update_available: false };
    const { flow: f, calls } = flow({ check_for_update_info: async () => info });
    await f.check();
    expect([f.state, f.info]).toEqual(["up_to_date", info]);
    expect(calls.get_app_config).not.toHaveBeenCalled();
    expect(calls.fetch).not.toHaveBeenCalled();
  });

  it.each([
    ["a 404", { fetch: async () => answer(404, () => ({ releases: RELEASES })) }],
    ["a body that is not JSON", { fetch: async () => answer(200, () => JSON.parse("<html>")) }],
    ["a network failure", { fetch: () => Promise.reject(new TypeError("Failed to fetch")) }],
    ["a failed configuration command", { get_app_config: () => Promise.reject("command get_app_config not found") }],
  ])("offers the update without releases after %s", async (_, overrides) => {
    const { flow: f } = flow(overrides as Partial<UpdateCalls>);
    await f.check();
    expect([f.state, f.releases]).toEqual(["update_available", []]);
  });

  it("keeps the releases of the previous check when the changelog fails later", async () => {
    const { flow: f, calls } = flow();
    await f.check();
    calls.fetch = async () => answer(500, () => null);
    await f.check();
    expect(f.releases).toEqual(RELEASES);
  });

  it("shows the check's error text unchanged, and Retry checks again", async () => {
    const check = vi
      .fn<() => Promise<UpdateInfo>>()
      .mockRejectedValueOnce("Error: update check failed: connection refused")
      .mockResolvedValueOnce(AVAILABLE);
    const { flow: f, seen } = flow({ check_for_update_info: check });
    await f.check();
    expect([f.state, f.error_text]).toEqual(["error", "Error: update check failed: connection refused"]);
    await f.check();
    expect(seen).toEqual(["loading", "error", "loading", "update_available"]);
    expect(f.error_text).toBe("");
  });

  it("installs with the spinner, and a failed install offers Retry, which offers the update again", async () => {
    const { flow: f, calls } = flow({ install_update: () => Promise.reject("update install failed: bad signature") });
    await f.check();
    const installing = f.install();
    expect(f.state).toBe("installing");
    await installing;
    expect([f.state, f.error_text]).toEqual(["error", "update install failed: bad signature"]);
    await f.check();
    expect(f.state).toBe("update_available");
    expect(calls.check_for_update_info).toHaveBeenCalledTimes(2);
  });

  it("stays installing while the installation runs", async () => {
    const { flow: f } = flow();
    await f.check();
    void f.install();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(f.state).toBe("installing");
  });
});

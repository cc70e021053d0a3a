// The built pages in Debian's Chromium, served from the build output the program embeds, with a
// stand-in for the shell's bridge. Screenshots go to the artefact folder for a look by eye.
//   node --test tests/pages.test.mjs   (DIST=<build output> SHOTS=<artefact folder>)
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { decode_png } from "./png.mjs";

const DIST = process.env.DIST;
const SHOTS = process.env.SHOTS;
assert.ok(DIST && SHOTS, "DIST and SHOTS must name the build output and the artefact folder");
mkdirSync(SHOTS, { recursive: true });
const MOCK_BRIDGE = readFileSync(new URL("./mock_bridge.js", import.meta.url), "utf8").trim().replace(/;$/, "");

const SETTINGS = {
  hotkey: "Ctrl+Shift+Space",
  recording_mode: "auto_silence",
  auto_silence_duration_ms: 1234,
  auto_paste: true,
  paste_to_original_window: true,
  cancel_hotkey: "Escape",
  ptt_hotkey: "Ctrl+Alt+P",
  history_enabled: true,
  max_history_entries: 250,
  max_recording_duration_secs: 1200,
  launch_at_login: false,
  language: "de",
  strict_language: false,
  custom_api_url: "https://speech.example.test",
  show_recording_overlay: true,
  completion_notification: true,
  initial_prompt: "LarkScrib",
  onboarding_completed: true,
};
const FIRST_RUN = {
  ...SETTINGS,
  recording_mode: "toggle",
  auto_silence_duration_ms: 2000,
  auto_paste: false,
  paste_to_original_window: false,
  ptt_hotkey: "",
  max_recording_duration_secs: 120,
  language: "en",
  onboarding_completed: false,
};
const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

// Serves the build output as the shell does: a path that names no file gets the page document.
function serve(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    let body;
    let file = path;
    try {
      body = readFileSync(join(folder, path));
    } catch {
      file = "/index.html";
      body = readFileSync(join(folder, file));
    }
    response.writeHead(200, { "content-type": MIME[file.slice(file.lastIndexOf("."))] ?? "application/octet-stream" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Every browser the suite launches, closed with its profile after the suite, also when a test
// fails.
const browsers = [];

// A browser with a profile of its own.
async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "larkscrib-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  browsers.push({ context, profile });
  return context;
}

let server;
let origin;
let browser;
before(async () => {
  server = await serve(DIST);
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});
after(async () => {
  for (const { context, profile } of browsers) {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
  server?.close();
});

// `clock`: the page runs on a fake clock that the test may hold and move on; `time`: the page's
// date stands at that moment (ms) while its timers run. A clock is the whole browser's, so such a
// page is opened in a browser of its own (`context`).
async function open(address, { label, answers = {}, failures = {}, delays = {}, size = { width: 640, height: 480 }, bridge = true, clock = false, time, context = browser }) {
  const page = await context.newPage();
  page.setDefaultTimeout(15000); // generous: the suite shares the machine with parallel tests
  await page.setViewportSize(size);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.errors = errors;
  if (bridge) await page.addInitScript(`(${MOCK_BRIDGE})(${JSON.stringify({ label, answers, failures, delays })})`);
  if (clock) await page.clock.install();
  if (time !== undefined) await page.clock.setFixedTime(time);
  await page.goto(`${origin}/${address}`);
  return page;
}

const calls = (page, cmd) => page.evaluate((c) => window.__mock.calls.filter((x) => !c || x.cmd === c), cmd);
const shot = (page, name, options = {}) => page.screenshot({ path: join(SHOTS, `${name}.png`), ...options });

describe("build output", () => {
  it("is exactly the page document, one script, one style sheet and two images", () => {
    const files = [];
    for (const entry of readdirSync(DIST, { recursive: true, withFileTypes: true })) {
      if (entry.isFile()) files.push(join(entry.parentPath ?? entry.path, entry.name).slice(DIST.length + 1));
    }
    const kinds = files.map((f) =>
      f === "index.html" ? "page" : /^assets\/index-[\w-]{8}\.js$/.test(f) ? "script" : /^assets\/index-[\w-]{8}\.css$/.test(f) ? "style" : /^[^/]+\.svg$/.test(f) ? "image" : f,
    );
    assert.deepEqual(kinds.sort(), ["image", "image", "page", "script", "style"], files.join(", "));
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const named = [...html.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1]).sort();
    assert.deepEqual(named, files.filter((f) => f.startsWith("assets/") || f === "favicon.svg").sort());
  });
});

describe("routing and bootstrap", () => {
  it("shows the product name for an address that names no page, and keeps its view", async () => {
    for (const address of ["index.html#Settings", "index.html#settingss", "index.html"]) {
      const page = await open(address, { label: "settings" });
      assert.equal((await page.textContent("#root")).trim(), "LarkScrib", address);
      await page.close();
    }
    const page = await open("index.html#history", { label: "history" });
    await page.getByRole("heading", { name: "History" }).waitFor();
    await page.evaluate(() => (location.hash = "#settings"));
    await page.waitForTimeout(100);
    assert.equal(await page.locator("[data-page]").getAttribute("data-page"), "history");
    assert.equal(await page.getByRole("heading", { name: "History" }).count(), 1);
    assert.equal(await page.evaluate(() => document.body.className), "");
    await page.close();
  });

  it("makes only the exact #indicator address transparent", async () => {
    const page = await open("index.html#indicator", { label: "indicator" });
    assert.deepEqual(
      await page.evaluate(() => [document.body.className, document.documentElement.style.background, document.body.style.background]),
      ["indicator-window", "transparent", "transparent"],
    );
    await page.close();
    const other = await open("indicator/index.html#x", { label: "indicator", size: { width: 200, height: 38 } });
    await other.waitForSelector("[data-mode]");
    assert.equal(await other.evaluate(() => document.body.className), "");
    await other.close();
  });
});

describe("settings page", () => {
  const answers = { get_settings: SETTINGS, update_settings: null, "plugin:app|version": "0.2.9", "plugin:shell|open": null, "plugin:notification|is_permission_granted": true, request_accessibility_permission: true, suspend_hotkeys: null, resume_hotkeys: null };

  it("shows the stored settings and saves the whole object once after a change", async () => {
    const page = await open("index.html#settings", { label: "settings", answers, clock: true, context: await launch() });
    await page.getByText("LarkScrib v0.2.9").waitFor();
    assert.equal(await page.locator("[data-badge]").first().textContent(), "1.2s");
    assert.equal(await page.locator("[data-badge]").last().textContent(), "15 min");
    assert.equal(await page.locator("select").inputValue(), "de");
    assert.equal(await page.getByRole("switch", { name: "Paste to original window" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("button", { name: "Push-to-Talk" }).textContent(), "Ctrl+Alt+P");
    assert.equal(await page.getByRole("slider", { name: "Max Recording Duration" }).inputValue(), "900");
    await shot(page, "settings-loaded");

    // The page's time stands still while the three changes are made, however slowly a loaded
    // machine clicks, and then moves past the save delay. It stops a minute ahead: a stop in its
    // past, which a slow machine could reach between the two calls, is refused.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 60_000));
    await page.getByRole("switch", { name: "Launch at Login" }).click();
    await page.getByRole("switch", { name: "Strict language" }).click();
    await page.getByText("Toggle", { exact: true }).click();
    assert.equal(await page.getByText("Silence Duration").count(), 0);
    assert.equal((await calls(page, "update_settings")).length, 0);
    await page.clock.runFor(700);
    const saves = await calls(page, "update_settings");
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0].args.settings, { ...SETTINGS, launch_at_login: true, strict_language: true, recording_mode: "toggle" });

    await page.getByRole("button", { name: /About/ }).click();
    assert.deepEqual((await calls(page, "plugin:shell|open"))[0].args, { path: "https://larkscrib.app" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("captures a shortcut from the keyboard with the hotkeys suspended meanwhile", async () => {
    const page = await open("index.html#settings", { label: "settings", answers });
    const field = page.getByRole("button", { name: "Global Hotkey" });
    await field.click();
    assert.equal(await field.textContent(), "Press keys...");
    await page.keyboard.down("Alt");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Control");
    await page.keyboard.up("Alt");
    assert.equal(await field.textContent(), "Ctrl+Alt+K");
    const order = (await calls(page)).map((c) => c.cmd).filter((c) => c.endsWith("_hotkeys"));
    assert.deepEqual(order, ["suspend_hotkeys", "resume_hotkeys"]);
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === "update_settings"));
    assert.equal((await calls(page, "update_settings"))[0].args.settings.hotkey, "Ctrl+Alt+K");
    await page.close();
  });

  it("shows a refused shortcut under its own field until a save succeeds", async () => {
    const failures = { update_settings: "PTT hotkey is unavailable: same as recording hotkey" };
    const page = await open("index.html#settings", { label: "settings", answers, failures });
    await page.getByRole("switch", { name: "Notifications" }).click();
    const failure = page.locator("[data-hotkey-failure]");
    await failure.waitFor();
    assert.equal(await failure.getAttribute("data-hotkey-failure"), "ptt");
    assert.equal((await failure.textContent()).trim(), "same as recording hotkey");
    await failure.scrollIntoViewIfNeeded();
    await shot(page, "settings-hotkey-failure");

    await page.evaluate(() => (window.__mock.failures.update_settings = "Global hotkey is unavailable: Failed to register shortcut: grabbed by another client"));
    await page.getByRole("switch", { name: "Notifications" }).click();
    assert.equal(await failure.count(), 0, "a change clears the shown failure");
    await page.waitForSelector('[data-hotkey-failure="main"]');
    assert.equal(
      await page.locator('[data-hotkey-failure="main"]').innerText(),
      "Shortcut is occupied by system or another app. Choose another one.\nFailed to register shortcut: grabbed by another client",
    );
    await page.locator('[data-hotkey-failure="main"]').scrollIntoViewIfNeeded();
    await shot(page, "settings-hotkey-occupied");

    await page.evaluate(() => delete window.__mock.failures.update_settings);
    await page.getByRole("switch", { name: "Notifications" }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "update_settings").length === 3);
    await page.waitForTimeout(100);
    assert.equal(await failure.count(), 0);
    await page.close();
  });

  it("shows a shortcut in force that did not register under its field until it does", async () => {
    const taken = "Failed to register shortcut: Ctrl+Shift+Space is already taken by another application";
    const page = await open("index.html#settings", {
      label: "settings",
      answers: { ...answers, get_hotkey_failures: { hotkey: taken } },
    });
    const failure = page.locator('[data-hotkey-failure="main"]');
    await failure.waitFor();
    assert.equal(await failure.innerText(), `Shortcut is occupied by system or another app. Choose another one.\n${taken}`);
    assert.equal(await page.locator("[data-hotkey-failure]").count(), 1);

    // The user picks another shortcut, which registers: the next answer holds no failure.
    await page.evaluate(() => (window.__mock.answers.get_hotkey_failures = {}));
    await page.getByRole("switch", { name: "Notifications" }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "get_hotkey_failures").length === 2);
    await failure.waitFor({ state: "detached" });
    await page.close();
  });

  it("keeps the placeholder when the settings cannot be read", async () => {
    const page = await open("index.html#settings", { label: "settings", answers: { "plugin:app|version": "0.2.9" } });
    await page.getByText("LarkScrib v0.2.9").waitFor();
    assert.equal(await page.locator("[data-loading]").count(), 1);
    await shot(page, "settings-loading", { animations: "disabled" });
    await page.close();
  });
});

describe("onboarding page", () => {
  const answers = { get_settings: FIRST_RUN, request_accessibility_permission: true, request_notification_permission: null, complete_onboarding: null, "plugin:window|close": null, suspend_hotkeys: null, resume_hotkeys: null };
  const size = { width: 520, height: 600 };

  async function next(page, button, step) {
    await page.getByRole("button", { name: button }).click();
    await page.waitForSelector(`[data-step="${step}"]`);
    await page.waitForTimeout(450); // the fade out and in, so the screenshot is settled
  }

  it("walks the four steps and finishes by storing the choices and closing its window", async () => {
    const delays = { complete_onboarding: 300 };
    const page = await open("index.html#onboarding", { label: "onboarding", answers, delays, size });
    await page.getByRole("button", { name: "Get Started" }).waitFor();
    await shot(page, "onboarding-0-welcome");

    await next(page, "Get Started", 1);
    assert.equal(await page.getByRole("button", { name: /English/ }).getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: /German/ }).click();
    await shot(page, "onboarding-1-language");

    await next(page, "Continue", 2);
    assert.equal(await page.getByRole("button", { name: "Recording Shortcut" }).textContent(), "Ctrl+Shift+Space");
    assert.equal(await page.getByRole("button", { name: "Push-to-Talk Shortcut" }).textContent(), "Not set");
    await page.getByRole("switch", { name: "Auto-paste" }).click();
    await page.getByText("Accessibility permission granted").waitFor();
    await page.waitForTimeout(300); // the switch's colour and knob move in 200 ms
    await shot(page, "onboarding-2-workflow");

    await next(page, "Continue", 3);
    for (const text of ["Press Ctrl+Shift+Space to start recording", "Speak naturally in German", "Text appears in your active window"]) {
      assert.equal(await page.getByText(text).count(), 1, text);
    }
    await shot(page, "onboarding-3-done");

    const messages = [];
    page.on("console", (m) => messages.push(m.text()));
    await page.getByRole("button", { name: "Start using LarkScrib" }).click();
    await page.getByRole("button", { name: "Saving..." }).click();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === "plugin:window|close"));
    const sequence = (await calls(page)).map((c) => c.cmd).filter((c) => !c.endsWith("_hotkeys") && c !== "request_accessibility_permission");
    assert.deepEqual(sequence, ["get_settings", "request_notification_permission", "complete_onboarding", "plugin:window|close"]);
    const [complete] = await calls(page, "complete_onboarding");
    assert.deepEqual(complete.args.settings, { ...FIRST_RUN, language: "de", auto_paste: true, onboarding_completed: true });
    assert.deepEqual((await calls(page, "plugin:window|close"))[0].args, { label: "onboarding" });
    assert.ok(messages.includes("[onboarding] finishing with hotkey: Ctrl+Shift+Space"), messages.join("\n"));
    await page.close();
  });

  it("closes the window even when storing fails, and stays usable when closing fails", async () => {
    const failures = { complete_onboarding: "Failed to save settings: disk full", "plugin:window|close": "Command plugin:window|close not allowed by ACL" };
    const page = await open("index.html#onboarding", { label: "onboarding", answers, failures, size });
    await next(page, "Get Started", 1);
    await next(page, "Continue", 2);
    await next(page, "Continue", 3);
    const errors = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.getByRole("button", { name: "Start using LarkScrib" }).click();
    await page.getByRole("button", { name: "Start using LarkScrib" }).waitFor();
    assert.equal((await calls(page, "plugin:window|close")).length, 1);
    assert.equal(errors.length, 2, errors.join("\n"));
    assert.ok(errors[0].startsWith("[onboarding] completeOnboarding failed: Error: Failed to save settings: disk full"), errors[0]);
    assert.equal(errors[1], "[onboarding] window close failed: Command plugin:window|close not allowed by ACL");
    await page.close();
  });

  it("stays on its loading text when the settings cannot be read", async () => {
    const page = await open("index.html#onboarding", { label: "onboarding", answers: {}, size });
    await page.getByText("Loading...").waitFor();
    await page.waitForTimeout(200);
    assert.equal(await page.getByText("Loading...").count(), 1);
    await page.close();
  });
});

describe("recording indicator", () => {
  const size = { width: 200, height: 38 };

  // Every pixel outside the pill's box must be fully transparent; its middle must be painted.
  async function assert_only_pill_painted(page, name) {
    // Transitions end and endless animations stop, so the picture shows each look settled.
    const png = decode_png(await shot(page, name, { omitBackground: true, animations: "disabled" }));
    const box = await page.locator("[data-mode]").boundingBox();
    let outside = 0;
    for (let y = 0; y < png.height; ++y) {
      for (let x = 0; x < png.width; ++x) {
        const inPill = x >= Math.floor(box.x) && x < Math.ceil(box.x + box.width) && y >= Math.floor(box.y) && y < Math.ceil(box.y + box.height);
        if (!inPill && png.alpha(x, y) !== 0) ++outside;
      }
    }
    assert.equal(outside, 0, `${outside} painted pixels outside the pill`);
    assert.ok(png.alpha(Math.floor(box.x + 4), Math.floor(box.y + box.height / 2)) > 200, "the pill is painted");
    return box;
  }

  it("waves its bars while recording and shows dots and a spinner while transcribing", async () => {
    const page = await open("index.html#indicator", { label: "indicator", size });
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "plugin:event|listen").length === 2);
    await page.evaluate(() => window.__mock.emit("audio-level", 0.4));
    await page.waitForSelector('[data-active="true"]');
    await page.waitForTimeout(300);
    const recording = await assert_only_pill_painted(page, "indicator-recording");
    assert.equal(Math.round(recording.width), 97);
    assert.equal(Math.round(recording.height), 24);
    assert.equal(await page.locator(".animate-wave-bar").count(), 12);

    await page.evaluate(() => window.__mock.emit("recording-state-changed", '"transcribing"'));
    await page.waitForSelector('[data-mode="transcribing"]');
    await page.waitForTimeout(300);
    const transcribing = await assert_only_pill_painted(page, "indicator-transcribing");
    assert.equal(Math.round(transcribing.width), 118);
    assert.equal(await page.locator(".animate-wave-bar").count(), 0);
    assert.equal(await page.locator("svg.animate-spin").count(), 1);

    await page.evaluate(() => window.__mock.emit("recording-state-changed", '"recording"'));
    await page.waitForSelector('[data-mode="recording"]');
    assert.equal(await page.locator(".animate-wave-bar").count(), 12);
    await page.close();
  });
});

describe("history page", () => {
  const size = { width: 500, height: 600 };
  const now = Math.floor(Date.now() / 1000);
  const ENTRIES = [
    { id: 14, text: "Send the quarterly figures to Dana before the Friday call and ask about the travel budget for the spring conference in Lisbon.", timestamp: now - 20, duration_ms: 0, provider_id: "backend", language: "en" },
    { id: 13, text: "Shopping list:\nmilk, eggs, coffee beans", timestamp: now - 7 * 60, duration_ms: 4200, provider_id: "speech-cloud", language: "en" },
    { id: 12, text: "Short note.", timestamp: now - 3 * 3600, duration_ms: 850, provider_id: "backend", language: "en" },
    { id: 11, text: "Der Termin ist am Donnerstag um zehn Uhr.", timestamp: Date.UTC(2026, 2, 9, 12) / 1000, duration_ms: 0, provider_id: "backend", language: "de" },
  ];
  const answers = {
    get_settings: SETTINGS,
    update_settings: null,
    get_history: ENTRIES,
    search_history: [],
    copy_history_entry: null,
    delete_history_entry: null,
    clear_history: null,
  };
  const cards = (page) => page.locator("[data-entry]");

  it("shows nothing and asks for no list before the settings arrive, then the empty state", async () => {
    const page = await open("index.html#history", { label: "history", size, answers: { ...answers, get_history: [] }, delays: { get_settings: 600 } });
    const box = page.getByRole("checkbox", { name: "Save history" });
    await page.getByText("History is disabled").waitFor();
    assert.equal(await box.isDisabled(), true);
    assert.equal(await box.isChecked(), false);
    assert.equal((await calls(page, "get_history")).length, 0);

    await page.getByText("No transcriptions yet").waitFor();
    assert.equal(await box.isChecked(), true);
    assert.equal(await page.getByText("Press your hotkey to start recording").count(), 1);
    assert.equal(await page.getByRole("button", { name: "Clear all" }).count(), 0);
    assert.equal(await page.getByText("Keeps the latest 250 transcriptions. Older entries are removed automatically.").count(), 1);
    assert.deepEqual((await calls(page, "get_history")).map((c) => c.args), [{ limit: 100 }]);
    await shot(page, "history-empty");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("lists the cards newest first, expands one, copies, deletes and clears", async () => {
    // The cards' ages are read against a date that stands still, however late a loaded run
    // gets here.
    const page = await open("index.html#history", { label: "history", size, answers, time: now * 1000, context: await launch() });
    await cards(page).first().waitFor();
    assert.deepEqual(await cards(page).evaluateAll((els) => els.map((e) => e.dataset.entry)), ["14", "13", "12", "11"]);
    const footers = await cards(page).evaluateAll((els) => els.map((e) => e.lastElementChild.innerText.replace(/\s+/g, " ").trim()));
    assert.deepEqual(footers.slice(0, 3), ["just now Backend", "7m ago 4.2s Speech Cloud", "3h ago 850ms Backend"]);
    assert.match(footers[3], /2026 Backend$|^\d.* Backend$/);
    const first_text = cards(page).first().locator("p");
    assert.equal(await first_text.innerText(), `${ENTRIES[0].text.slice(0, 100)}...`);
    assert.equal(await cards(page).nth(1).locator("p").innerText(), "Shopping list:...");
    await page.mouse.move(0, 0);
    await shot(page, "history-list");

    await cards(page).nth(1).click();
    assert.equal(await cards(page).nth(1).locator("p").innerText(), "Shopping list: milk, eggs, coffee beans");
    await page.mouse.move(0, 0);
    await page.waitForTimeout(200);
    await shot(page, "history-expanded");

    await cards(page).first().hover();
    await cards(page).first().getByRole("button", { name: "Copy" }).click();
    await cards(page).first().getByRole("button", { name: "Copied" }).waitFor();
    await page.waitForTimeout(200); // the buttons fade in
    await shot(page, "history-copied");
    assert.deepEqual((await calls(page, "copy_history_entry")).map((c) => c.args), [{ id: 14 }]);
    assert.equal(await first_text.innerText(), `${ENTRIES[0].text.slice(0, 100)}...`, "copying does not expand");
    await cards(page).first().getByRole("button", { name: "Copy" }).waitFor({ timeout: 3000 });

    await page.evaluate((rest) => (window.__mock.answers.get_history = rest), ENTRIES.slice(1));
    await cards(page).first().hover();
    await cards(page).first().getByRole("button", { name: "Delete" }).click();
    await page.waitForFunction(() => document.querySelector('[data-entry="14"]') === null);
    await cards(page).first().waitFor();
    assert.deepEqual((await calls(page, "delete_history_entry")).map((c) => c.args), [{ id: 14 }]);
    assert.equal(await cards(page).count(), 3);

    await page.evaluate(() => (window.__mock.answers.get_history = []));
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByText("No transcriptions yet").waitFor();
    assert.equal((await calls(page, "clear_history")).length, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("searches 300 ms after the last key and lists again after a dictation", async () => {
    const page = await open("index.html#history", { label: "history", size, answers: { ...answers, search_history: [ENTRIES[1]] } });
    await cards(page).first().waitFor();
    await page.getByPlaceholder("Search transcriptions...").pressSequentially("mil", { delay: 50 });
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === "search_history"));
    const typed = await calls(page, "search_history");
    assert.deepEqual(typed.map((c) => c.args), [{ query: "mil", limit: 100 }]);
    await page.waitForFunction(() => document.querySelectorAll("[data-entry]").length === 1);

    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "plugin:event|listen").length === 2);
    await page.evaluate(() => window.__mock.emit("transcription-complete", "milk"));
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "search_history").length === 2);
    await page.evaluate(() => window.__mock.emit("recording-state-changed", '"idle"'));
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "search_history").length === 3);
    await page.close();
  });

  it("turning saving off hides the list and empties the search; a failed save flips the box back", async () => {
    const page = await open("index.html#history", { label: "history", size, answers });
    await cards(page).first().waitFor();
    await page.getByPlaceholder("Search transcriptions...").fill("abc");
    await page.getByText("Save history").click();
    await page.getByText("History is disabled").waitFor();
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === "update_settings"));
    await page.waitForFunction(() => document.querySelector('input[type="search"]').value === "");
    const [save] = await calls(page, "update_settings");
    assert.deepEqual(save.args.settings, { ...SETTINGS, history_enabled: false });
    assert.equal(await page.getByPlaceholder("Search transcriptions...").isDisabled(), true);
    assert.equal(await page.getByRole("spinbutton", { name: "Max entries" }).count(), 0);
    assert.equal(await page.getByText("When disabled, new transcriptions are not saved and the history list is hidden.").count(), 1);
    await shot(page, "history-disabled");

    const errors = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.evaluate(() => (window.__mock.failures.update_settings = "Failed to save settings: disk full"));
    await page.getByRole("checkbox", { name: "Save history" }).click();
    await page.waitForFunction(() => window.__mock.calls.filter((c) => c.cmd === "update_settings").length === 2);
    await page.waitForFunction(() => !document.querySelector('input[type="checkbox"]').checked);
    await page.getByText("History is disabled").waitFor();
    assert.deepEqual(errors.map((e) => e.split("\n")[0]), ["Failed to update history setting: Error: Failed to save settings: disk full"]);
    await page.close();
  });
});

describe("update page", () => {
  const size = { width: 500, height: 520 };
  const BACKEND = "http://backend.larkscrib.test:8787";
  const AVAILABLE = { current_version: "0.2.9", latest_version: "0.3.1", update_available: true };
  const RELEASES = [
    { version: "0.3.1", pub_date: "2026-12-10T09:00:00Z", notes: "- Fixed: history search with accented letters\n- Fixed:   tray icon after waking from sleep" },
    { version: "0.3.0", pub_date: "2026-12-01", notes: "Highlights of this release:\n- Added: update window with release notes\n- Changed: quieter start-up\n- Faster transcription of long recordings" },
    { version: "0.2.10", pub_date: "not a date", notes: "Maintenance release.\nSmall fixes." },
  ];
  const answers = { check_for_update_info: AVAILABLE, get_app_config: { backend_url: BACKEND, app_name: "LarkScrib" }, install_update: null };

  // Serves the changelog as the backend would, allowing the page's origin to read it.
  async function changelog(page, status, body) {
    const asked = [];
    await page.route(`${BACKEND}/**`, (route) => {
      asked.push(route.request().url());
      route.fulfill({ status, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body });
    });
    return asked;
  }

  async function open_update(options, status = 200, body = JSON.stringify({ releases: RELEASES })) {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    await page.setViewportSize(size);
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(String(error)));
    const asked = await changelog(page, status, body);
    await page.addInitScript(`(${MOCK_BRIDGE})(${JSON.stringify({ label: "update", ...options })})`);
    await page.goto(`${origin}/index.html#update`);
    return { page, asked };
  }
  const state = (page, name) => page.waitForSelector(`[data-state="${name}"]`);

  it("checks on load with a spinner, then says when the version is the latest", async () => {
    const latest = { current_version: "0.2.9", latest_version: null, update_available: false };
    const { page, asked } = await open_update({ answers: { ...answers, check_for_update_info: latest }, delays: { check_for_update_info: 800 } });
    await page.getByText("Checking for updates...").waitFor();
    assert.equal(await page.locator("svg.animate-spin").count(), 1);
    await shot(page, "update-loading", { animations: "disabled" });
    await state(page, "up_to_date");
    assert.equal(await page.getByText("You're on the latest version").count(), 1);
    assert.equal(await page.getByText("v0.2.9").count(), 1);
    await shot(page, "update-up-to-date");
    assert.deepEqual(asked, []);
    assert.deepEqual((await calls(page)).map((c) => c.cmd), ["check_for_update_info"]);
    await page.close();
  });

  it("shows the releases since the running version with their notes", async () => {
    const { page, asked } = await open_update({ answers });
    await state(page, "update_available");
    assert.deepEqual(asked, [`${BACKEND}/api/v1/update/changelog?current_version=0.2.9`]);
    assert.equal(await page.getByText("v0.3.1", { exact: true }).count(), 2); // latest, and the first release
    assert.equal(await page.getByText("Dec 1, 2026").count(), 1);
    assert.equal(await page.getByText("not a date").count(), 1);
    const items = await page.locator("li").allInnerTexts();
    assert.deepEqual(items.map((t) => t.replace(/\s+/g, " ").trim()), [
      "• Fixed: history search with accented letters",
      "• Fixed: tray icon after waking from sleep",
      "• Added: update window with release notes",
      "• Changed: quieter start-up",
      "• Faster transcription of long recordings",
    ]);
    assert.equal(await page.getByText("Maintenance release. Small fixes.").count(), 1);
    await shot(page, "update-available-releases");

    await page.getByRole("button", { name: "Install & Restart" }).click();
    assert.deepEqual((await calls(page, "install_update")).length, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("offers the update without releases when the changelog cannot be read", async () => {
    for (const [status, body, name] of [[404, "{}", "update-available-no-releases"], [200, "<html>", null], [200, '{"releases":[]}', null], [200, '{"releases":{"0.3.1":1}}', null]]) {
      const { page } = await open_update({ answers }, status, body);
      await state(page, "update_available");
      assert.equal(await page.getByText("A new version is available").count(), 1, body);
      assert.equal(await page.getByText("v0.3.1").count(), 1);
      if (name) await shot(page, name);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("shows the spinner while installing, and a failure with Retry, which checks again", async () => {
    const { page } = await open_update({ answers, delays: { install_update: 60000 } });
    await state(page, "update_available");
    await page.getByRole("button", { name: "Install & Restart" }).click();
    const installing = page.getByRole("button", { name: "Installing..." });
    await installing.waitFor();
    assert.equal(await installing.isDisabled(), true);
    await shot(page, "update-installing", { animations: "disabled" });
    await page.close();

    const failing = await open_update({ answers, failures: { install_update: "update install failed: signature does not verify" } });
    await state(failing.page, "update_available");
    await failing.page.getByRole("button", { name: "Install & Restart" }).click();
    await state(failing.page, "error");
    assert.equal(await failing.page.getByText("update install failed: signature does not verify").count(), 1);
    await shot(failing.page, "update-error");
    await failing.page.getByRole("button", { name: "Retry" }).click();
    await state(failing.page, "update_available");
    assert.equal((await calls(failing.page, "check_for_update_info")).length, 2);
    await failing.page.close();
  });

  it("shows a failed check's text as the command sent it", async () => {
    const { page } = await open_update({ answers, failures: { check_for_update_info: "Error: update check failed: connection refused" } });
    await state(page, "error");
    assert.equal(await page.getByText("Error: update check failed: connection refused").count(), 1);
    await page.close();
  });
});

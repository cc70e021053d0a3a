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

let server;
let origin;
let browser;
let profile;
before(async () => {
  server = await serve(DIST);
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(join(tmpdir(), "larkscrib-pages-"));
  browser = await chromium.launchPersistentContext(profile, {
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
});
after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function open(address, { label, answers = {}, failures = {}, delays = {}, size = { width: 640, height: 480 }, bridge = true }) {
  const page = await browser.newPage();
  page.setDefaultTimeout(15000); // generous: the suite shares the machine with parallel tests
  await page.setViewportSize(size);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.errors = errors;
  if (bridge) await page.addInitScript(`(${MOCK_BRIDGE})(${JSON.stringify({ label, answers, failures, delays })})`);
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
    await page.evaluate(() => (location.hash = "#settings"));
    await page.waitForTimeout(100);
    assert.equal((await page.textContent("#root")).trim(), "LarkScrib");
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
    const page = await open("index.html#settings", { label: "settings", answers });
    await page.getByText("LarkScrib v0.2.9").waitFor();
    assert.equal(await page.locator("[data-badge]").first().textContent(), "1.2s");
    assert.equal(await page.locator("[data-badge]").last().textContent(), "15 min");
    assert.equal(await page.locator("select").inputValue(), "de");
    assert.equal(await page.getByRole("switch", { name: "Paste to original window" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("button", { name: "Push-to-Talk" }).textContent(), "Ctrl+Alt+P");
    assert.equal(await page.getByRole("slider", { name: "Max Recording Duration" }).inputValue(), "900");
    await shot(page, "settings-loaded");

    await page.getByRole("switch", { name: "Launch at Login" }).click();
    await page.getByRole("switch", { name: "Strict language" }).click();
    await page.getByText("Toggle", { exact: true }).click();
    assert.equal(await page.getByText("Silence Duration").count(), 0);
    await page.waitForFunction(() => window.__mock.calls.some((c) => c.cmd === "update_settings"));
    await page.waitForTimeout(700);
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

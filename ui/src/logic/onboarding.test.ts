import { describe, expect, it, vi } from "vitest";
import { stored_settings } from "../testing/fixtures";
import { finish_onboarding, type FinishCalls } from "./onboarding";
import type { AppSettings } from "./settings";

function calls(overrides: Partial<FinishCalls> = {}) {
  const order: string[] = [];
  const log = { log: vi.fn(), error: vi.fn() };
  const made: FinishCalls = {
    request_notification_permission: async () => void order.push("notification"),
    complete_onboarding: async (s: AppSettings) => void order.push(`complete ${s.onboarding_completed}`),
    close_own_window: async () => void order.push("close"),
    log,
    ...overrides,
  };
  return { made, order, log };
}

describe("finish_onboarding", () => {
  it("asks for notifications, stores the choices as completed, then closes the window", async () => {
    const { made, order, log } = calls();
    await finish_onboarding({ ...stored_settings(), onboarding_completed: false, hotkey: "Alt+K" }, made);
    expect(order).toEqual(["notification", "complete true", "close"]);
    expect(log.log).toHaveBeenCalledWith("[onboarding] finishing with hotkey:", "Alt+K");
    expect(log.error).not.toHaveBeenCalled();
  });

  it("sends the settings unchanged but for onboarding_completed", async () => {
    const complete = vi.fn(async (_: AppSettings) => null);
    const chosen = { ...stored_settings(), onboarding_completed: false, language: "de", ptt_hotkey: "" };
    await finish_onboarding(chosen, calls({ complete_onboarding: complete }).made);
    expect(complete).toHaveBeenCalledWith({ ...chosen, onboarding_completed: true });
    expect(chosen.onboarding_completed).toBe(false);
  });

  it("still closes the window when storing fails", async () => {
    const failure = new Error("Failed to save settings: disk full");
    const { made, order, log } = calls({ complete_onboarding: () => Promise.reject(failure) });
    await finish_onboarding(stored_settings(), made);
    expect(order).toEqual(["notification", "close"]);
    expect(log.error).toHaveBeenCalledWith("[onboarding] completeOnboarding failed:", failure);
  });

  it("logs a window that will not close and ends normally", async () => {
    const { made, log } = calls({ close_own_window: () => Promise.reject("Command plugin:window|close not allowed by ACL") });
    await expect(finish_onboarding(stored_settings(), made)).resolves.toBeUndefined();
    expect(log.error).toHaveBeenCalledWith(
      "[onboarding] window close failed:",
      "Command plugin:window|close not allowed by ACL",
    );
  });

  it("goes on when the notification request fails", async () => {
    const { made, order } = calls({ request_notification_permission: () => Promise.reject("no") });
    await finish_onboarding(stored_settings(), made);
    expect(order).toEqual(["complete true", "close"]);
  });
});

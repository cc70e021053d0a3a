import type { AppSettings } from "./settings";

export const STEP_COUNT = 4;
export const FADE_MS = 200;

export interface FinishCalls {
  request_notification_permission(): Promise<unknown>;
  complete_onboarding(settings: AppSettings): Promise<unknown>;
  close_own_window(): Promise<unknown>;
  log: Pick<Console, "log" | "error">;
}

// The last step: ask for notifications, store the choices, close the window. The window closes
// even when storing failed, so the next start simply offers onboarding again.
export async function finish_onboarding(settings: AppSettings, calls: FinishCalls): Promise<void> {
  await calls.request_notification_permission().catch(() => undefined);
  const final: AppSettings = { ...settings, onboarding_completed: true };
  calls.log.log("[onboarding] finishing with hotkey:", final.hotkey);
  try {
    await calls.complete_onboarding(final);
  } catch (error) {
    calls.log.error("[onboarding] completeOnboarding failed:", error);
  }
  try {
    await calls.close_own_window();
  } catch (error) {
    calls.log.error("[onboarding] window close failed:", error);
  }
}

export function summary_paste_text(auto_paste: boolean): string {
  return auto_paste ? "Text appears in your active window" : "Text is copied to clipboard";
}

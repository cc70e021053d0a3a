import type { AppSettings, HotkeyFailures } from "./settings";

export const SAVE_DELAY_MS = 500;

export interface SettingsCalls {
  get_settings(): Promise<AppSettings>;
  update_settings(settings: AppSettings): Promise<unknown>;
  // Why shortcuts in force do not work; asked after the load and after every save.
  get_hotkey_failures?(): Promise<HotkeyFailures>;
}

// Loads the settings once and saves the whole object 500 ms after the last change. Failures are
// kept as the error turned into text ("Error: ..."), which is what the hotkey prefixes match.
export class SettingsAutosave {
  settings: AppSettings | null = null;
  loading = true;
  failure: string | null = null;
  // Shortcuts in force that did not register; none when the back end cannot say.
  inactive: HotkeyFailures = {};
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly calls: SettingsCalls,
    private readonly changed: () => void,
  ) {}

  async load(): Promise<void> {
    try {
      this.settings = await this.calls.get_settings();
    } catch (error) {
      this.failure = String(error);
    }
    this.loading = false;
    await this.refresh_inactive();
    this.notify();
  }

  save(settings: AppSettings): void {
    this.settings = settings;
    this.failure = null;
    this.cancel_pending();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send(settings);
    }, SAVE_DELAY_MS);
    this.notify();
  }

  // A change made less than the delay before the page goes away is not sent.
  dispose(): void {
    this.disposed = true;
    this.cancel_pending();
  }

  private async send(settings: AppSettings): Promise<void> {
    try {
      await this.calls.update_settings(settings);
      this.failure = null;
    } catch (error) {
      this.failure = String(error);
    }
    // A save registers shortcuts anew, whether it was taken or refused.
    await this.refresh_inactive();
    this.notify();
  }

  private async refresh_inactive(): Promise<void> {
    if (!this.calls.get_hotkey_failures) return;
    try {
      this.inactive = await this.calls.get_hotkey_failures();
    } catch {
      this.inactive = {};
    }
  }

  private cancel_pending(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private notify(): void {
    if (!this.disposed) this.changed();
  }
}

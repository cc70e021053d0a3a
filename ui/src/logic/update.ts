// The update page's check and install steps and the release-list texts, free of the view.

export interface UpdateInfo {
  current_version: string;
  latest_version: string | null;
  update_available: boolean;
}

export interface ChangelogRelease {
  version: string;
  pub_date: string;
  notes: string;
}

export type NotePrefix = "Added" | "Fixed" | "Changed";

export interface ReleaseNoteItem {
  prefix: NotePrefix | null;
  text: string;
}

const ITEM_MARKER = "- ";
const PREFIXED = /^(Added|Fixed|Changed):\s*/;

export function parse_release_notes(notes: string): ReleaseNoteItem[] {
  return notes
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.startsWith(ITEM_MARKER))
    .map((line) => {
      const item = line.slice(ITEM_MARKER.length);
      const prefixed = PREFIXED.exec(item);
      if (prefixed === null) return { prefix: null, text: item };
      return { prefix: prefixed[1] as NotePrefix, text: item.slice(prefixed[0].length) };
    });
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

// "Dec 1, 2026" in the local time zone; a text that is no date shows as it is. A date without a
// time names a calendar day, which is shown as that day: taken as midnight UTC and shown in a
// zone west of UTC it would read as the day before.
export function format_release_date(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString("en-US", {
    month: "short",
    day: "numeric",
    year: "numeric",
    timeZone: DATE_ONLY.test(text.trim()) ? "UTC" : undefined,
  });
}

// The program's version holds only digits and dots, so it goes in unescaped.
export function changelog_address(backend_url: string, current_version: string): string {
  return `${backend_url}/api/v1/update/changelog?current_version=${current_version}`;
}

// The releases of a changelog answer. A reply that breaks the format gives what it holds of
// well-formed releases, never a failure.
export function releases_of(reply: unknown): ChangelogRelease[] {
  if (typeof reply !== "object" || reply === null) return [];
  const releases = (reply as { releases?: unknown }).releases;
  if (!Array.isArray(releases)) return [];
  return releases.filter(
    (r): r is ChangelogRelease =>
      typeof r === "object" &&
      r !== null &&
      typeof r.version === "string" &&
      typeof r.pub_date === "string" &&
      typeof r.notes === "string",
  );
}

export type UpdatePageState = "loading" | "up_to_date" | "update_available" | "installing" | "error";

export interface HttpAnswer {
  ok: boolean;
  json(): Promise<unknown>;
}

export interface UpdateCalls {
  check_for_update_info(): Promise<UpdateInfo>;
  get_app_config(): Promise<{ backend_url: string }>;
  fetch(address: string): Promise<HttpAnswer>;
  install_update(): Promise<unknown>;
}

// The failure value of a raw bridge call is the command's error text.
function failure_text(failure: unknown): string {
  return typeof failure === "string" ? failure : String(failure);
}

export class UpdateFlow {
  state: UpdatePageState = "loading";
  info: UpdateInfo | null = null;
  releases: ChangelogRelease[] = [];
  error_text = "";

  constructor(
    private readonly calls: UpdateCalls,
    private readonly changed: () => void,
  ) {}

  async check(): Promise<void> {
    this.set_state("loading", "");
    let info: UpdateInfo;
    try {
      info = await this.calls.check_for_update_info();
    } catch (failure) {
      this.set_state("error", failure_text(failure));
      return;
    }
    this.info = info;
    if (!info.update_available) {
      this.set_state("up_to_date", "");
      return;
    }
    await this.fetch_changelog(info.current_version);
    this.set_state("update_available", "");
  }

  // On success the process ends for the installation and the call never settles.
  async install(): Promise<void> {
    this.set_state("installing", "");
    try {
      await this.calls.install_update();
    } catch (failure) {
      this.set_state("error", failure_text(failure));
    }
  }

  // Any failure keeps the releases of the previous check.
  private async fetch_changelog(current_version: string): Promise<void> {
    try {
      const config = await this.calls.get_app_config();
      const answer = await this.calls.fetch(changelog_address(config.backend_url, current_version));
      if (!answer.ok) return;
      this.releases = releases_of(await answer.json());
    } catch {
      // The release view falls back to the previous releases or its plain notice.
    }
  }

  private set_state(state: UpdatePageState, error_text: string): void {
    this.state = state;
    this.error_text = error_text;
    this.changed();
  }
}

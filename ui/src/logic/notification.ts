export interface NotificationAccess {
  // The page's own permission state ("default", "granted", "denied").
  permission(): string;
  // The shell's answer: true, false or null when undecided.
  is_permission_granted(): Promise<unknown>;
  // The web view's standard permission request; answers the new state.
  request_permission(): Promise<string>;
}

// Whether desktop notifications may be shown, asking the user when nothing is decided yet.
// Any failure on the way counts as not permitted.
export async function ensure_notification_permission(access: NotificationAccess): Promise<boolean> {
  try {
    const state = access.permission();
    const permitted =
      state !== "default" ? state === "granted" : (await access.is_permission_granted()) === true;
    if (permitted) return true;
    return (await access.request_permission()) === "granted";
  } catch {
    return false;
  }
}

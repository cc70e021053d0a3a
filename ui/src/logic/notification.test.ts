import { describe, expect, it } from "vitest";
import { ensure_notification_permission } from "./notification";

describe("ensure_notification_permission", () => {
  it.each([
    // [page state, shell answer, request answer, result, asked the user]
    ["granted", null, "denied", true, false],
    ["denied", true, "granted", true, true],
    ["default", true, "denied", true, false],
    ["default", false, "granted", true, true],
    ["default", null, "denied", false, true],
    ["default", "true", "default", false, true],
  ] as const)("state %s, shell %j, request %s: %s", async (state, shell, request, result, asked) => {
    let requested = false;
    const permitted = await ensure_notification_permission({
      permission: () => state,
      is_permission_granted: () => Promise.resolve(shell),
      request_permission: () => {
        requested = true;
        return Promise.resolve(request);
      },
    });
    expect(permitted).toBe(result);
    expect(requested).toBe(asked);
  });

  it("answers false on any failure", async () => {
    const missing = {
      permission: (): string => {
        throw new ReferenceError("Notification is not defined");
      },
      is_permission_granted: () => Promise.resolve(true),
      request_permission: () => Promise.resolve("granted"),
    };
    expect(await ensure_notification_permission(missing)).toBe(false);
    const refused = {
      permission: () => "default",
      is_permission_granted: () => Promise.reject("Command not allowed by ACL"),
      request_permission: () => Promise.resolve("granted"),
    };
    expect(await ensure_notification_permission(refused)).toBe(false);
  });
});

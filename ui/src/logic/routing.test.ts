import { describe, expect, it } from "vitest";
import { page_from_location, wants_transparent_document } from "./routing";

describe("page_from_location", () => {
  it.each([
    ["#settings", "/index.html", "settings"],
    ["#onboarding", "/index.html", "onboarding"],
    ["#history", "/index.html", "history"],
    ["#update", "/index.html", "update"],
    ["#indicator", "/index.html", "indicator"],
    ["#Settings", "/index.html", "default"],
    ["#settingss", "/index.html", "default"],
    ["", "/index.html", "default"],
    ["#", "/", "default"],
    // A path naming an earlier page beats the fragment of a later one.
    ["#settings", "/onboarding/index.html", "onboarding"],
    // ...but a fragment of an earlier page beats a later page's path.
    ["#onboarding", "/settings", "onboarding"],
    ["", "/app/update.html", "update"],
    ["#indicator", "/settings", "settings"],
  ])("hash %j with path %j shows %s", (hash, pathname, page) => {
    expect(page_from_location({ hash, pathname })).toBe(page);
  });
});

describe("wants_transparent_document", () => {
  it.each([
    ["#indicator", "/index.html", true],
    ["#indicator2", "/index.html", false],
    ["", "/indicator", false],
    ["#settings", "/indicator/index.html", false],
  ])("hash %j with path %j: %s", (hash, pathname, transparent) => {
    expect(wants_transparent_document({ hash, pathname })).toBe(transparent);
  });
});

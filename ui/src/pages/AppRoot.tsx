import type { ComponentType } from "preact";
import { useState } from "preact/hooks";
import { page_from_location, type PageId } from "../logic/routing";
import { FallbackPage } from "./FallbackPage";
import { HistoryPage } from "./HistoryPage";
import { OnboardingPage } from "./OnboardingPage";
import { RecordingIndicator } from "./RecordingIndicator";
import { SettingsPage } from "./SettingsPage";
import { UpdatePage } from "./UpdatePage";

const VIEWS: Record<Exclude<PageId, "indicator">, ComponentType> = {
  onboarding: OnboardingPage,
  settings: SettingsPage,
  history: HistoryPage,
  update: UpdatePage,
  default: FallbackPage,
};

// The view is chosen once; a later change of the fragment does not switch it.
export function AppRoot() {
  const [page] = useState(() => page_from_location(window.location));
  if (page === "indicator") {
    return (
      <div class="h-screen bg-transparent">
        <RecordingIndicator />
      </div>
    );
  }
  const View = VIEWS[page];
  return (
    <div class="min-h-screen bg-neutral-100" data-page={page}>
      <View />
    </div>
  );
}

// Which view a window shows, decided once from the page's address.

export const PAGE_IDS = ["onboarding", "settings", "history", "update", "indicator"] as const;
export type PageId = (typeof PAGE_IDS)[number] | "default";

export interface PageLocation {
  hash: string;
  pathname: string;
}

// Each page is tested against fragment and path together before the next one, so a path
// holding an earlier page's word wins over a later page's fragment.
export function page_from_location(location: PageLocation): PageId {
  const hash = location.hash.startsWith("#") ? location.hash.slice(1) : location.hash;
  const path = location.pathname;
  for (const page of PAGE_IDS) {
    if (hash === page || path.includes(page)) return page;
  }
  return "default";
}

// Only the exact fragment "#indicator" makes the document transparent; a path that happens to
// select the indicator view does not.
export function wants_transparent_document(location: PageLocation): boolean {
  return location.hash === "#indicator";
}

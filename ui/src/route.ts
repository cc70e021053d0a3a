// The window's view is named by its address fragment: "index.html#settings" shows "settings".
export function viewFromHash(hash: string): string {
  return hash.replace(/^#/, "");
}

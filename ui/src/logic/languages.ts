// The dictation languages the pages offer, in display order.
export const LanguageTable: ReadonlyArray<readonly [code: string, label: string]> = [
  ["en", "English"],
  ["ru", "Russian"],
  ["de", "German"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["ja", "Japanese"],
  ["zh", "Chinese"],
  ["ko", "Korean"],
  ["pt", "Portuguese"],
  ["it", "Italian"],
  ["pl", "Polish"],
  ["el", "Greek"],
  ["cs", "Czech"],
  ["sk", "Slovak"],
  ["nl", "Dutch"],
];

// The label of a code, or the code itself when the table does not have it.
export function language_label(code: string): string {
  return LanguageTable.find(([c]) => c === code)?.[1] ?? code;
}

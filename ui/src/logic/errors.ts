const PREFIX = "Error: ";

// A failure turned into text may carry the "Error: " that turning an error object into text
// adds; exactly one leading copy goes, so turning the result back into an error restores it.
export function strip_error_prefix(text: string): string {
  return text.startsWith(PREFIX) ? text.slice(PREFIX.length) : text;
}

import { useCallback, useState } from "preact/hooks";

// For views over a state object of their own: a call draws the view again.
export function useRedraw(): () => void {
  const [, setCount] = useState(0);
  return useCallback(() => setCount((n) => n + 1), []);
}

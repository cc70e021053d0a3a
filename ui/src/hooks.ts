import { useCallback, useEffect, useState } from "preact/hooks";

// For views over a state object of their own: a call draws the view again.
export function useRedraw(): () => void {
  const [, setCount] = useState(0);
  return useCallback(() => setCount((n) => n + 1), []);
}

// Follows `value` once it has stayed unchanged for `delay_ms`; the first value comes at once.
export function debounced_value<T>(value: T, delay_ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delay_ms);
    return () => clearTimeout(timer);
  }, [value, delay_ms]);
  return settled;
}

import { useEffect, useState } from "preact/hooks";
import { viewFromHash } from "./route";

// Every view falls back to the product name until its page exists.
function Fallback() {
  return <h1 style={{ fontFamily: "sans-serif", textAlign: "center" }}>LarkScrib</h1>;
}

export function App() {
  const [view, setView] = useState(() => viewFromHash(window.location.hash));
  useEffect(() => {
    const onHashChange = () => setView(viewFromHash(window.location.hash));
    window.addEventListener("hashchange", onHashChange);
    return () => window.removeEventListener("hashchange", onHashChange);
  }, []);

  return (
    <main data-view={view}>
      <Fallback />
    </main>
  );
}

import { render } from "preact";
import { wants_transparent_document } from "./logic/routing";
import { AppRoot } from "./pages/AppRoot";
import "./styles.css";

// The indicator window is transparent: only its pill may paint, from the first frame on.
if (wants_transparent_document(window.location)) {
  document.body.classList.add("indicator-window");
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
}

render(<AppRoot />, document.getElementById("root")!);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
// The renderer's worker and resource folders, set once at start.
import "./core/pdfjs";
import { installAutomationProbe } from "./core/automationProbe";

installAutomationProbe();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

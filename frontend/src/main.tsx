import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The renderer's worker and resource folders, set once at start.
import "./core/pdfjs";
import { DocsProvider } from "./core/docsStore";
import { registerFontFaces } from "./core/fonts";
import { SignaturesProvider } from "./core/signatures";
import { installAutomationProbe } from "./core/automationProbe";
import { App } from "./shell/App";
import "./app.css";

installAutomationProbe();
registerFontFaces();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <DocsProvider>
        <SignaturesProvider>
          <App />
        </SignaturesProvider>
      </DocsProvider>
    </StrictMode>,
  );
}

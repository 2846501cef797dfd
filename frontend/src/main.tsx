import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { DocsProvider } from "./core/docsStore";
import { registerFontFaces } from "./core/fontFaces";
import { SignaturesProvider } from "./core/signatures";
import { installAutomationProbe } from "./core/automationProbe";
import { markOpen } from "./core/openMarks";
import { startRendererWorker } from "./core/rendererWorkerStart";
import { App } from "./shell/App";
import "./app.css";

markOpen("start script running");
installAutomationProbe();
// The served faces matter to the editor and signatures, not to the first paint.
setTimeout(registerFontFaces, 0);
setTimeout(startRendererWorker, 0);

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

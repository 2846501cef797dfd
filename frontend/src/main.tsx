import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { DocsProvider } from "./core/docsStore";
import { registerFontFaces } from "./core/renderer/fontFaces";
import { SignaturesProvider } from "./core/signatures";
import { desktopUiFont, webviewComposites } from "./bridge";
import { installAutomationProbe } from "./core/automationProbe";
import { afterStartupOpen, launchFiles, launchOpensFiles, listenLaterFiles } from "./core/launchOpen";
import { markOpen } from "./core/openMarks";
import { isImagePath, isPdfPath } from "./core/paths";
import { rendererWorkerReady, startRendererWorker } from "./core/renderer/rendererWorkerStart";
import { App } from "./shell/App";
import { loadEditor } from "./shell/pageChunks";
import { holdStartKeys } from "./shell/startup";
import { applyUiFont } from "./shell/uiFont";
import "./app.css";

markOpen("start script running");
// Keys pressed before the frame is up, or while the start's files open, run once their editor is.
holdStartKeys(window);
// Before the first render, so no menu or dialog is ever drawn as glass
// without its blur.
document.documentElement.classList.toggle("solid-surfaces", !webviewComposites());
applyUiFont(document.documentElement, desktopUiFont());
const opensFiles = launchOpensFiles();
// The renderer's worker first when a file opens: fetching and compiling its
// script is what the file waits on longest. A start without files lets the
// frame render first.
if (opensFiles) startRendererWorker();
else setTimeout(startRendererWorker, 0);
// A file named at launch starts reading and loading before the frame renders;
// the editor's chunk follows once the worker has its script.
if (opensFiles) void rendererWorkerReady(800).then(() => loadEditor()).catch(() => {});
void launchFiles().then((paths) => {
  if (!opensFiles && paths.some((p) => isPdfPath(p) || isImagePath(p))) void loadEditor().catch(() => {});
});
listenLaterFiles();
installAutomationProbe();
// The served faces matter to the editor and signatures, not to the first picture.
afterStartupOpen(registerFontFaces);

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

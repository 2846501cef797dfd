// Opening a file waits for the editor's chunk to load and run before its first
// page is drawn. The PDF writer and the font measuring (fontkit and the
// standard faces' tables, a megabyte and a half of script together) load
// later, when something first needs them; one static import from the editor's
// modules puts them back in front of every first page. This follows the
// editor's static imports and names the path that got there.
import { describe, expect, it } from "vitest";

import { staticGraph } from "./support/imports";

const latePackages = ["pdf-lib", "@pdf-lib/fontkit", "@pdf-lib/standard-fonts", "@pdf-lib/upng", "pako", "tesseract.js", "fflate"];
const lateModules = ["model/text/fontMetrics.ts", "core/imageFiles.ts", "core/ocr.ts", "editor/dialogs/redaction.ts", "model/redactionAreas.ts"];

describe("the editor chunk", () => {
  const { modules, packages } = staticGraph("editor/workspace/EditorPane.tsx");

  it("reaches the viewer, the page layers and the renderer", () => {
    expect([...modules.keys()]).toEqual(
      expect.arrayContaining(["editor/viewer/Viewer.tsx", "editor/layers/InteractionLayer.tsx", "editor/layers/DecorationsLayer.tsx", "core/loader.ts"]),
    );
    expect([...packages.keys()]).toEqual(expect.arrayContaining(["pdfjs-dist", "react"]));
  });

  it.each(lateModules)("leaves %s to a later chunk", (file) => {
    expect(modules.get(file), `reached by ${modules.get(file)?.join(" → ")}`).toBeUndefined();
  });

  it.each(latePackages)("leaves the %s package to a later chunk", (name) => {
    expect(packages.get(name), `reached by ${packages.get(name)?.join(" → ")}`).toBeUndefined();
  });
});

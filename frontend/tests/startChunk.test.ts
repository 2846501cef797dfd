// The home screen shows as soon as the frame's own code has run: the renderer,
// the PDF writer, the editor and the other pages load later, through
// `import()`. One static import of any of them from the frame's modules puts
// megabytes back in front of the first paint; this follows the static imports
// from the entry and names the path that got there.
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

import { importsOf, srcDir, staticGraph } from "./support/imports";

const latePackages = ["pdfjs-dist", "pdf-lib", "@pdf-lib/fontkit", "@pdf-lib/standard-fonts", "tesseract.js", "fflate"];
const lateModules = [
  "core/loader.ts",
  "core/renderer/pdfjs.ts",
  "core/saving/savePipeline.ts",
  "core/renderer/fonts.ts",
  "editor/workspace/EditorPane.tsx",
  "editor/actions/editorActions.ts",
  "tools/ToolsPane.tsx",
  "signatures/SignaturesPane.tsx",
  "settings/SettingsPane.tsx",
];

describe("the start chunk", () => {
  const { modules, packages } = staticGraph("main.tsx");

  it("reaches the frame and the home screen", () => {
    expect([...modules.keys()]).toEqual(expect.arrayContaining(["shell/App.tsx", "shell/HomePane.tsx", "core/docsStore.tsx"]));
    expect([...packages.keys()]).toEqual(expect.arrayContaining(["react", "react-dom"]));
  });

  it.each(lateModules)("leaves %s to a later chunk", (file) => {
    expect(existsSync(path.join(srcDir, file)), `${file} is gone: update the list`).toBe(true);
    expect(modules.get(file), `reached by ${modules.get(file)?.join(" → ")}`).toBeUndefined();
  });

  it.each(latePackages)("leaves the %s package to a later chunk", (name) => {
    expect(packages.get(name), `reached by ${packages.get(name)?.join(" → ")}`).toBeUndefined();
  });

  it("sees a bare side-effect import as loading its module", () => {
    expect(importsOf('import "./core/pdfjs";\nimport("./late");\n')).toEqual([{ spec: "./core/pdfjs", typeOnly: false }]);
  });
});

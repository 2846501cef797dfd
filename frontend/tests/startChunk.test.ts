// The home screen shows as soon as the frame's own code has run: the renderer,
// the PDF writer, the editor and the other pages load later, through
// `import()`. One static import of any of them from the frame's modules puts
// megabytes back in front of the first paint; this follows the static imports
// from the entry and names the path that got there.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { importsOf } from "./support/imports";

const srcDir = fileURLToPath(new URL("../src/", import.meta.url));

const latePackages = ["pdfjs-dist", "pdf-lib", "@pdf-lib/fontkit", "@pdf-lib/standard-fonts", "tesseract.js", "fflate"];
const lateModules = [
  "core/loader.ts",
  "core/pdfjs.ts",
  "core/savePipeline.ts",
  "core/fonts.ts",
  "editor/EditorPane.tsx",
  "editor/editorActions.ts",
  "tools/ToolsPane.tsx",
  "signatures/SignaturesPane.tsx",
  "settings/SettingsPane.tsx",
];

function resolve(from: string, spec: string): string | null {
  const base = path.resolve(path.dirname(path.join(srcDir, from)), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts")]) {
    if (/\.tsx?$/.test(candidate) && existsSync(candidate)) return path.relative(srcDir, candidate);
  }
  return null;
}

/** Every module the entry loads with itself, each with the chain of imports that reaches it. */
function staticGraph(entry: string): { modules: Map<string, string[]>; packages: Map<string, string[]> } {
  const modules = new Map<string, string[]>([[entry, [entry]]]);
  const packages = new Map<string, string[]>();
  const queue = [entry];
  while (queue.length > 0) {
    const file = queue.shift()!;
    const chain = modules.get(file)!;
    for (const { spec, typeOnly } of importsOf(readFileSync(path.join(srcDir, file), "utf8"))) {
      if (typeOnly) continue;
      if (!spec.startsWith(".")) {
        const name = spec.startsWith("@") ? spec.split("/").slice(0, 2).join("/") : spec.split("/")[0]!;
        if (!packages.has(name)) packages.set(name, [...chain, spec]);
        continue;
      }
      const target = resolve(file, spec);
      if (target === null || modules.has(target)) continue;
      modules.set(target, [...chain, target]);
      queue.push(target);
    }
  }
  return { modules, packages };
}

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

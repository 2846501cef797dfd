// The build worker imports the very modules the page measures and lays out
// with, so saved pages break lines as the editor showed them. That only holds
// while the worker reaches nothing but the pure model layer: no DOM, no
// renderer, no host. The worker's own TypeScript project (tsconfig.worker.json,
// no DOM types) checks the types; this checks where the imports lead.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { filesUnder, importsOf } from "./support/imports";

const srcDir = fileURLToPath(new URL("../src/", import.meta.url));

// Packages that load page machinery when imported for their values.
const pageOnlyPackages = ["react", "react-dom", "pdfjs-dist"];

// Subfolders included: a layer's files may sit a level down (model/text, worker/kinds).
const filesIn = (folder: string) => filesUnder(folder).filter((f) => /\.tsx?$/.test(f));

function folderOf(file: string, spec: string): string {
  return path.relative(srcDir, path.resolve(path.dirname(path.join(srcDir, file)), spec)).split(path.sep)[0]!;
}

const layers: [folder: string, reaches: string[]][] = [
  ["model", ["model"]],
  ["worker", ["worker", "model"]],
];

describe("the pure model layer and the build worker", () => {
  for (const [folder, reaches] of layers) {
    it.each(filesIn(folder))(`%s imports only ${reaches.join(" and ")} modules`, (file) => {
      const source = readFileSync(path.join(srcDir, file), "utf8");
      for (const { spec, typeOnly } of importsOf(source)) {
        if (spec.startsWith(".")) {
          expect(reaches, `${file} imports ${spec}`).toContain(folderOf(file, spec));
        } else if (!typeOnly) {
          expect(pageOnlyPackages, `${file} imports ${spec}`).not.toContain(spec.split("/")[0]);
        }
      }
      // fetch and FontFace exist in workers too, so the worker project can't catch them.
      const code = source.replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, "");
      if (folder === "model") expect(code).not.toMatch(/\b(document|window|fetch|FontFace)\s*[.(]/);
    });
  }

  it("reads type-only and value imports apart", () => {
    expect(importsOf('import type { A } from "./model";\nimport { b, type C } from "../core/loader";\n')).toEqual([
      { spec: "./model", typeOnly: true },
      { spec: "../core/loader", typeOnly: false },
    ]);
  });

  it("the worker project is checked without DOM types", () => {
    const config = JSON.parse(
      readFileSync(new URL("../tsconfig.worker.json", import.meta.url), "utf8").replace(/^\s*\/\/.*$/gm, ""),
    ) as { compilerOptions: { lib: string[] }; include: string[] };
    expect(config.compilerOptions.lib.map((l) => l.toLowerCase())).not.toContain("dom");
    expect(config.include).toEqual(expect.arrayContaining(["src/worker", "src/model"]));
    const scripts = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")).scripts;
    expect(scripts.typecheck).toContain("tsconfig.worker.json");
  });
});

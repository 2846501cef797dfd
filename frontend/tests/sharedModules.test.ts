// The build worker imports the very modules the page measures and lays out
// with, so saved pages break lines as the editor showed them. That only holds
// while those modules stay loadable in a worker: no DOM, no renderer, no host.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const shared = ["fontMetrics.ts", "layout.ts", "records.ts", "fontCatalogue.ts", "pageTextIndex.ts"];
const allowed = new Set([
  "@pdf-lib/fontkit",
  "@pdf-lib/standard-fonts",
  "./fontMetrics",
  "./layout",
  "./records",
  "./fontCatalogue",
  "./pageTextIndex",
]);

function runtimeImports(source: string): string[] {
  return [...source.matchAll(/^\s*(import|export)\s+(?!type\b)[^;]*?from\s+"([^"]+)"/gms)].map((m) => m[2]!);
}

describe("modules shared by the page and the build worker", () => {
  it.each(shared)("%s imports only worker-safe modules", (file) => {
    const source = readFileSync(new URL(`../src/model/${file}`, import.meta.url), "utf8");
    for (const name of runtimeImports(source)) expect(allowed.has(name), `${file} imports ${name}`).toBe(true);
    expect(source).not.toMatch(/\b(document|window|fetch|FontFace)\s*[.(]/);
  });

  it("finds runtime imports and ignores type-only ones", () => {
    expect(runtimeImports('import type { A } from "./model";\nimport { b, type C } from "./loader";\n')).toEqual(["./loader"]);
  });
});

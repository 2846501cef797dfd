// No module of the page imports itself round a circle, type imports
// included: a circle hides which of its files is the lower layer, and a value
// circle leaves one side reading the other's exports before they exist.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

import { filesUnder, importsOf, resolveImport, srcDir } from "./support/imports";

const sourceFiles = () => filesUnder("").filter((f) => /\.tsx?$/.test(f) && !f.endsWith(".d.ts"));

function importGraph(files: readonly string[], read: (file: string) => string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const targets = importsOf(read(file))
      .filter((i) => i.spec.startsWith("."))
      .map((i) => resolveImport(file, i.spec))
      .filter((t): t is string => t !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

/** The circles of the graph: its strongly connected parts of more than one file, or a file importing itself. */
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  let next = 0;
  const visit = (v: string): void => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      part.push(w);
    } while (w !== v);
    if (part.length > 1 || (graph.get(v) ?? []).includes(v)) circles.push(part.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return circles;
}

describe("import circles", () => {
  it("frontend/src has none", () => {
    const files = sourceFiles();
    expect(files.length).toBeGreaterThan(100);
    const graph = importGraph(files, (f) => readFileSync(path.join(srcDir, f), "utf8"));
    expect(importCircles(graph)).toEqual([]);
  });

  it.each([
    ["two files importing each other", { "a.ts": ["b.ts"], "b.ts": ["a.ts"] }, [["a.ts", "b.ts"]]],
    ["a circle through three files", { "a.ts": ["b.ts"], "b.ts": ["c.ts"], "c.ts": ["a.ts"], "d.ts": ["a.ts"] }, [["a.ts", "b.ts", "c.ts"]]],
    ["a file importing itself", { "a.ts": ["a.ts"] }, [["a.ts"]]],
    ["a diamond", { "a.ts": ["b.ts", "c.ts"], "b.ts": ["d.ts"], "c.ts": ["d.ts"], "d.ts": [] }, []],
  ])("finds %s", (_name, edges, circles) => {
    expect(importCircles(new Map(Object.entries(edges)))).toEqual(circles);
  });

  it("counts a type-only import as an import", () => {
    const sources: Record<string, string> = {
      "editor/a.ts": 'import type { B } from "./b";\nexport type A = B;\n',
      "editor/b.ts": 'import { a } from "./a";\nexport const b = a;\n',
    };
    const graph = new Map(
      Object.entries(sources).map(([file, text]) => [
        file,
        importsOf(text).map((i) => path.join(path.dirname(file), `${i.spec.slice(2)}.ts`)),
      ]),
    );
    expect(importCircles(graph)).toEqual([["editor/a.ts", "editor/b.ts"]]);
  });
});

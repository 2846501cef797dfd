// The editor's rooms in layers: a room imports only rooms of a lower rank
// (type imports included), so what a file may use shows in its folder. The
// editor's files all live in a room.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

import { filesUnder, importsOf, resolveImport, srcDir } from "./support/imports";

// Lowest first; frontend/src/README.md says what lives in each.
const ranks = new Map<string, number>([
  ["objects", 0],
  ["layers", 1],
  ["viewer", 2],
  ["actions", 3],
  ["panels", 4],
  ["dialogs", 4],
  ["workspace", 5],
]);

const editorDir = path.join(srcDir, "editor");

const sourcesUnder = (dir: string) => filesUnder(dir).filter((f) => /\.tsx?$/.test(f));

// A room's subfolder (one module per kind, say) belongs to the room.
function roomFiles(): string[] {
  return [...ranks.keys()].flatMap((room) => sourcesUnder(`editor/${room}`));
}

/** The folders of the rooms, subfolders included, each with how many files it holds. */
function folderSizes(): Map<string, number> {
  const sizes = new Map<string, number>();
  for (const file of roomFiles()) sizes.set(path.dirname(file), (sizes.get(path.dirname(file)) ?? 0) + 1);
  return sizes;
}

/** The room a src/ path lies in, or null outside the editor. */
function roomOf(file: string): string | null {
  const parts = file.split(path.sep);
  return parts[0] === "editor" && parts.length > 2 ? parts[1]! : null;
}

/** The imports of a file that reach a room it may not use. */
function wrongImports(file: string, source: string): string[] {
  const rank = ranks.get(roomOf(file)!)!;
  return importsOf(source)
    .filter((i) => i.spec.startsWith("."))
    .flatMap((i) => {
      const target = resolveImport(file, i.spec);
      const room = target === null ? null : roomOf(target);
      if (room === null || room === roomOf(file)) return [];
      return ranks.get(room)! < rank ? [] : [`${file} imports ${i.spec}`];
    });
}

describe("the editor's rooms", () => {
  it("every editor file is in a room of the table", () => {
    const entries = readdirSync(editorDir, { withFileTypes: true });
    expect(entries.filter((e) => !e.isDirectory()).map((e) => e.name)).toEqual([]);
    expect(entries.map((e) => e.name).sort()).toEqual([...ranks.keys()].sort());
  });

  it("no folder of a room holds more than 25 files, so each can be taken in at once", () => {
    const sizes = folderSizes();
    expect(sizes.size).toBeGreaterThanOrEqual(ranks.size);
    expect([...sizes].filter(([, n]) => n > 25)).toEqual([]);
  });

  it("no room imports a room of its rank or above", () => {
    const files = roomFiles();
    expect(files.length).toBeGreaterThan(50);
    expect(files.flatMap((f) => wrongImports(f, readFileSync(path.join(srcDir, f), "utf8")))).toEqual([]);
  });

  it.each([
    ["a layer importing the workspace", "editor/layers/TextLayer.tsx", 'import { x } from "../workspace/EditorWorkspace";\n', 1],
    ["a type import counts", "editor/objects/ObjectView.tsx", 'import type { X } from "../viewer/Viewer";\n', 1],
    ["a panel importing a dialog (same rank)", "editor/panels/OutlinePanel.tsx", 'import { y } from "../dialogs/PrintDialog";\n', 1],
    ["the workspace importing a layer", "editor/workspace/EditorWorkspace.tsx", 'import { z } from "../layers/TextLayer";\n', 0],
    ["a room importing its own files and the model", "editor/viewer/Viewer.tsx", 'import { a } from "./PageCanvas";\nimport { b } from "../../model/model";\n', 0],
  ])("%s", (_name, file, source, wrong) => {
    expect(wrongImports(file, source)).toHaveLength(wrong);
  });
});

describe("the front end's folders", () => {
  it("none holds more than 25 files, so each can be taken in at once", () => {
    const sizes = new Map<string, number>();
    for (const file of filesUnder("")) sizes.set(path.dirname(file), (sizes.get(path.dirname(file)) ?? 0) + 1);
    expect(sizes.size).toBeGreaterThan(15);
    expect([...sizes].filter(([, n]) => n > 25)).toEqual([]);
  });
});

// Every dialog's Cancel and primary action come from the one button row in
// ui/Modal, so they stand in one order everywhere and Enter and Escape are
// handled in one place. A component that draws its own Cancel button, or its
// own dialog button row, is caught here.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

import { srcDir } from "./support/imports";

const frame = path.join("ui", "Modal.tsx");

function sourceFiles(dir = srcDir): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(full);
    return /\.tsx?$/.test(e.name) && !e.name.endsWith(".d.ts") ? [path.relative(srcDir, full)] : [];
  });
}

function withoutComments(source: string): string {
  // Kept line for line, so a finding names its line.
  return source
    .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "))
    .replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
}

const ownRow: [RegExp, string][] = [
  [/>\s*Cancel\s*</, "a Cancel button"],
  [/(["'`])Cancel\1/, "a Cancel caption"],
  [/\bmodal-actions\b/, "a dialog button row"],
];

/** Where the source draws a Cancel button or a dialog button row of its own, as "line: what". */
export function ownButtonRows(source: string): string[] {
  const found: string[] = [];
  const text = withoutComments(source);
  for (const [pattern, what] of ownRow) {
    const global = new RegExp(pattern.source, "g");
    for (const m of text.matchAll(global)) found.push(`${text.slice(0, m.index + m[0].search(/Cancel|modal/)).split("\n").length}: ${what}`);
  }
  return found;
}

describe("the one dialog button row", () => {
  it.each([
    [
      "a Cancel and primary pair built by hand",
      `<>\n<button type="button" className="btn btn-secondary" onClick={() => onClose()}>\n  Cancel\n</button>\n<button className="btn btn-primary">Open</button></>`,
      ["3: a Cancel button"],
    ],
    ["a caption in braces", `<button onClick={x}>{"Cancel"}</button>`, ["1: a Cancel caption"]],
    ["a caption handed to another row", `const b = { label: 'Cancel', onClick };`, ["1: a Cancel caption"]],
    ["a row of its own", `<div className="modal-actions">\n<button>Close</button></div>`, ["1: a dialog button row"]],
    ["the handlers and words that only mention it", `<Modal onCancel={onCancel} cancel={{ onClick }} />\n<span>Cancelled</span>`, []],
    ["comments", `// Cancel stops the run\n/* the "Cancel" button\n */ const url = "https://x"; // Cancel`, []],
  ])("finds %s", (_, source, expected) => {
    expect(ownButtonRows(source)).toEqual(expected);
  });

  it("no component outside ui/Modal draws its own Cancel button or dialog button row", () => {
    const offenders = sourceFiles()
      .filter((f) => f !== frame)
      .flatMap((f) => ownButtonRows(readFileSync(path.join(srcDir, f), "utf8")).map((where) => `${f}:${where}`));
    expect(offenders).toEqual([]);
  });

  it("the row itself is where the caption lives", () => {
    expect(ownButtonRows(readFileSync(path.join(srcDir, frame), "utf8"))).not.toEqual([]);
  });
});

// The stylesheet is plain CSS without nesting: a rule left open by a merge
// silently turns every rule after it into a nested one that matches nothing
// (it has hidden the object handles twice), so the browser never complains.
import { readFileSync } from "node:fs";
import { describe, expect, test } from "vitest";

interface Block {
  selector: string;
  line: number;
}

/** Every rule opened inside another style rule (at-rules such as @media may hold rules). */
function nestedRules(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "));
  const open: Block[] = [];
  const found: string[] = [];
  let start = 0;
  let line = 1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\n") line++;
    else if (c === "{") {
      const selector = text.slice(start, i).trim();
      const parent = open.at(-1);
      if (parent && !parent.selector.startsWith("@")) found.push(`line ${line}: "${selector}" inside "${parent.selector}" (line ${parent.line})`);
      open.push({ selector, line });
      start = i + 1;
    } else if (c === "}") {
      open.pop();
      start = i + 1;
    } else if (c === ";") start = i + 1;
  }
  if (open.length) found.push(...open.map((b) => `line ${b.line}: "${b.selector}" never closes`));
  return found;
}

describe("stylesheet", () => {
  test("the checker finds a rule left open and passes closed ones", () => {
    expect(nestedRules(".a { color: red; }\n@media (x) { .b { color: blue; } }")).toEqual([]);
    const found = nestedRules(".a {\n  color: red;\n/* next */\n.b {\n  top: 0;\n}\n");
    expect(found).toEqual(['line 4: ".b" inside ".a" (line 1)', 'line 1: ".a" never closes']);
  });

  test("app.css closes every rule before the next one opens", () => {
    const css = readFileSync(new URL("../src/app.css", import.meta.url), "utf8");
    expect(nestedRules(css)).toEqual([]);
  });
});

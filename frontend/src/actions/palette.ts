// The command palette's rows and the fuzzy matcher that ranks them against
// what the user types. The rows come from the mounted action tables
// (actionTable.ts): "app" for the frame, "editor" while the editor shows a
// document.

import { mountActions, mountedCommands, unmountActions, useActionTable, type ActionTable } from "./actionTable";

export type { PaletteCommand } from "./actionTable";
import type { PaletteCommand } from "./actionTable";

/** Every palette row of the mounted tables, in owner order, without disabled ones. */
export function paletteCommands(): PaletteCommand[] {
  return mountedCommands();
}

function listTable(owner: string, list: PaletteCommand[]): ActionTable<null> {
  return { owner, entries: [{ family: owner, commands: () => list }] };
}

/** Registers a plain list of rows under an owner, in place of its earlier table. */
export function setPaletteCommands(owner: string, list: PaletteCommand[]): void {
  mountActions(listTable(owner, list), null);
}

export function removePaletteCommands(owner: string): void {
  unmountActions(owner);
}

/** A plain list of rows for as long as the component is mounted (actions with keys belong in a table). */
export function usePaletteCommands(owner: string, list: PaletteCommand[]): void {
  useActionTable(listTable(owner, list), null);
}

const wordStart = /[\s\-/(]/;

export function fuzzyScore(query: string, text: string): number {
  const q = query.toLowerCase().trim();
  if (q === "") return 0;
  const t = text.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - at + (at === 0 ? 200 : 0);
  let score = 0;
  let pos = 0;
  let run = 0;
  for (const ch of q) {
    if (ch === " ") continue;
    const found = t.indexOf(ch, pos);
    if (found < 0) return -1;
    run = found === pos ? run + 1 : 0;
    score += 10 + 5 * run;
    if (found === 0 || wordStart.test(t[found - 1])) score += 15;
    score -= Math.min(9, found - pos);
    pos = found + 1;
  }
  return score;
}

/** The palette's rows for a query: registry order when empty, else best first. */
export function matchCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  if (query.trim() === "") return commands.slice(0, 200);
  const scored = commands
    .map((c, i) => {
      const combined = `${c.group} ${c.label} ${c.keywords ?? ""}`;
      const score = Math.max(fuzzyScore(query, c.label), fuzzyScore(query, combined) - 40);
      return { c, i, score };
    })
    .filter((s) => s.score >= 0);
  scored.sort((a, b) => b.score - a.score || a.i - b.i);
  return scored.slice(0, 60).map((s) => s.c);
}

// The program's icon set, keyed by the code points the screens name their
// glyphs by, each with its name. Components ask for icons by name
// (`<Icon name="close" />`); the code points stay the set's keys. Each icon is
// drawn on a 16 x 16 grid with round 1.4 px strokes in the current text
// colour; `fill` parts are solid.

export interface IconShape {
  name: string;
  /** Stroked path data. */
  d: string;
  /** Optional solid path data. */
  fill?: string;
}

const chevron = <N extends string>(d: string, name: N) => ({ name, d });

const iconTable = {
  0xe70d: chevron("M3.5 6l4.5 4.5L12.5 6", "chevron-down"),
  0xe70e: chevron("M3.5 10L8 5.5l4.5 4.5", "chevron-up"),
  0xe76c: chevron("M6 3.5l4.5 4.5L6 12.5", "chevron-right"),
  0xe70f: { name: "edit", d: "M10.5 2.5l3 3L6 13H3v-3z M9 4l3 3" },
  0xe710: { name: "add", d: "M8 2.5v11 M2.5 8h11" },
  0xe711: { name: "cancel", d: "M3.5 3.5l9 9 M12.5 3.5l-9 9" },
  0xe8bb: { name: "close", d: "M4 4l8 8 M12 4l-8 8" },
  0xe71f: { name: "zoom-out", d: "M7 2.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9z M10.3 10.3l3.2 3.2 M5 7h4" },
  0xe8a3: { name: "zoom-in", d: "M7 2.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9z M10.3 10.3l3.2 3.2 M5 7h4 M7 5v4" },
  0xe721: { name: "search", d: "M6.5 2.5a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M9.5 9.5l4 4" },
  0xe72a: { name: "forward", d: "M2.5 8h11 M9 3.5L13.5 8 9 12.5" },
  0xe72b: { name: "back", d: "M13.5 8h-11 M7 3.5L2.5 8 7 12.5" },
  0xe72e: { name: "lock", d: "M3.5 7.5h9v6h-9z M5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5" },
  0xe785: { name: "unlock", d: "M3.5 7.5h9v6h-9z M5.5 7.5V5a2.5 2.5 0 0 1 4.8-1" },
  0xe739: { name: "shape", d: "M2.5 2.5h11v11h-11z" },
  0xe73e: { name: "check", d: "M3 8.5l3 3 7-7" },
  0xe73f: { name: "compress", d: "M2.5 6h4V2 M13.5 10h-4v4 M6.5 6L2.5 2 M9.5 10l4 4" },
  0xe749: {
    name: "print",
    d: "M4.5 5.5v-3h7v3 M2.5 5.5h11v6h-2 M4.5 11.5h-2 M4.5 9.5h7v4h-7z",
  },
  0xe74d: { name: "delete", d: "M2.5 4h11 M6 4V2.5h4V4 M4 4l.7 9.5h6.6L12 4 M6.8 6.5v4.5 M9.2 6.5v4.5" },
  0xe75c: { name: "whiteout", d: "M9 2.5l4.5 4.5-6 6H4.5l-2-2z M6 5.5l4.5 4.5 M7.5 13.5h6" },
  0xe771: { name: "fill", d: "M3 8l5-5 5 5-5 5z M13 10.5c0 1 .5 2 1 2.5", fill: "M3 8h10l-5 5z" },
  0xe7a6: { name: "redo", d: "M13 6.5H6a3.5 3.5 0 0 0 0 7h3 M10 3.5l3 3-3 3" },
  0xe7a7: { name: "undo", d: "M3 6.5h7a3.5 3.5 0 0 1 0 7H7 M6 3.5l-3 3 3 3" },
  0xe7a8: { name: "crop", d: "M4.5 1.5v10h10 M1.5 4.5h10v10" },
  0xe7ad: { name: "rotate", d: "M13 8a5 5 0 1 1-1.5-3.6 M13 2v3h-3" },
  0xe7e6: { name: "highlight", d: "M10 2.5l3.5 3.5L8 11.5 4.5 8z M4.5 8L3 12.5h3l2-1 M2.5 14h11" },
  0xe8a5: { name: "document", d: "M4 1.5h5.5l3 3v10H4z M9.5 1.5v3h3 M6 8h4.5 M6 10.5h4.5" },
  0xe8b0: { name: "select", d: "M4 2l8.5 6.5-4 .8 2.2 4.2-1.8.9-2.2-4.2L4 13z" },
  0xe8b1: { name: "shuffle", d: "M2 4.5h3l6 7h3 M2 11.5h3l1.8-2.1 M9.2 6.6l1.8-2.1h3 M12 2.5l2 2-2 2 M12 9.5l2 2-2 2" },
  0xe8b5: { name: "extract", d: "M8 2v8 M4.5 6.5L8 10l3.5-3.5 M2.5 11v2.5h11V11" },
  0xe8b9: { name: "photo", d: "M2 3.5h12v9H2z M2 11l3.5-3.5 3 3 2-2 3.5 3.5 M10.5 5.5h.01" },
  0xeb9f: { name: "image", d: "M2 2.5h12v11H2z M2 11l4-4 3.5 3.5L11 9l3 3", fill: "M10 4.5a1.2 1.2 0 1 0 0 2.4a1.2 1.2 0 1 0 0-2.4z" },
  0xe8c6: { name: "split", d: "M4.5 2.5a2 2 0 1 0 0 4a2 2 0 1 0 0-4z M4.5 9.5a2 2 0 1 0 0 4a2 2 0 1 0 0-4z M6.2 5.5L14 12 M6.2 10.5L14 4" },
  0xe8d2: { name: "text", d: "M3 4V2.5h10V4 M8 2.5v11 M6 13.5h4" },
  0xe8e9: { name: "plain-text", d: "M4 1.5h8v13H4z M6 4.5h4 M6 7h4 M6 9.5h4 M6 12h2.5" },
  0xe8e2: { name: "align-right", d: "M2.5 3.5h11 M6.5 6.5h7 M2.5 9.5h11 M6.5 12.5h7" },
  0xe8e3: { name: "align-center", d: "M2.5 3.5h11 M4.5 6.5h7 M2.5 9.5h11 M4.5 12.5h7" },
  0xe8e4: { name: "align-left", d: "M2.5 3.5h11 M2.5 6.5h7 M2.5 9.5h11 M2.5 12.5h7" },
  0xe8e5: { name: "open-file", d: "M2 4V2.5h4.5l1.5 1.5h6V13.5H2z M2 6h12" },
  0xe8ec: { name: "stamp", d: "M6.5 2.5h3v4l2 2.5h-7l2-2.5z M3 9h10v2.5H3z M3 13.5h10" },
  0xe8f1: { name: "merge", d: "M2.5 3h4.5v10H2.5z M9 3h4.5v10H9z M7 8h2" },
  0xe90a: { name: "comment", d: "M2.5 3h11v7.5H7l-3 2.5v-2.5H2.5z" },
  0xe921: { name: "minimize", d: "M3 8h10" },
  0xe922: { name: "maximize", d: "M3.5 3.5h9v9h-9z" },
  0xe923: { name: "restore", d: "M3 5.5h7.5V13H3z M5.5 5.5V3H13v7.5h-2.5" },
  0xee56: { name: "pen", d: "M2.5 13.5c2-3 3.5-1 5-2.5S9 6.5 13.5 2.5 M10.5 4l1.5 1.5" },
} as const satisfies Record<number, IconShape>;

export const icons: Readonly<Record<number, IconShape>> = iconTable;

/** Every icon's name. */
export type IconName = (typeof iconTable)[keyof typeof iconTable]["name"];

const codeByName = new Map<string, number>(Object.entries(iconTable).map(([code, shape]) => [shape.name, Number(code)]));

/** The code point of a named icon. */
export function iconCode(name: IconName): number {
  return codeByName.get(name)!;
}

/** The code point of a glyph given as a number, as its one character, or by its icon's name. */
export function glyphCode(glyph: number | string): number {
  if (typeof glyph === "number") return glyph;
  return codeByName.get(glyph) ?? glyph.codePointAt(0) ?? 0;
}

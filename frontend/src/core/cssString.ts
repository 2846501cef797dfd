// Names that come from outside (a PDF's font names, the desktop's font
// setting) become CSS strings only escaped. Free of imports, so the start
// chunk carries it for nothing.

/** `name` as a double-quoted CSS string. */
export function cssString(name: string): string {
  return `"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

// The interface's text font. The stylesheet's list guesses at the desktop's
// font; the host knows the installed family it is drawn with, and the list
// leads with that. Each family the engine misses costs it a font lookup for
// every new size and weight of the interface's text, tens of milliseconds in
// the first frames on a machine without the guessed ones.

import { cssString } from "../core/cssString";

/** The interface's font list led by `family`, as a CSS value; null without one. */
export function uiFontList(family: string | null): string | null {
  const name = family?.replace(/[\u0000-\u001f\u007f]/g, "").trim();
  if (!name) return null;
  return `${cssString(name)}, system-ui, sans-serif`;
}

/** Has `root`'s text lead with `family`; the stylesheet's list stays without it. */
export function applyUiFont(root: HTMLElement, family: string | null): void {
  const list = uiFontList(family);
  if (list) root.style.setProperty("--ui-font", list);
}

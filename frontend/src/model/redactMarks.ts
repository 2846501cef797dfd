// Redact marks: which pages carry them and the command that places them over
// found text. Pure; the page areas a stretch of text covers, which need the
// font metrics, are in `redactionAreas`.
import type { EditCommand } from "./history";
import { makeId } from "./ids";
import type { Doc, PageRef } from "./model";
import type { OverlayObject, Rect, RedactObject, RedactSearch } from "./records";

export function isRedactMark(o: OverlayObject): o is RedactObject {
  return o.kind === "redact";
}

export function pagesWithRedactions(doc: Doc): PageRef[] {
  return doc.pages.filter((p) => (doc.overlays[p.key] ?? []).some(isRedactMark));
}

/** Redaction marks on the document's pages, or on those of `keys` only. */
export function redactionMarkCount(doc: Doc, keys?: ReadonlySet<string>): number {
  let n = 0;
  for (const page of doc.pages) {
    if (keys && !keys.has(page.key)) continue;
    for (const o of doc.overlays[page.key] ?? []) if (isRedactMark(o)) n += 1;
  }
  return n;
}

/** What a written file still holds under marks that were never applied. */
export function unappliedRedactionsText(marks: number): string {
  return marks === 1
    ? "1 redaction mark is not applied yet: the content under it is still in the file (Document › Apply redactions)."
    : `${marks} redaction marks are not applied yet: the content under them is still in the file (Document › Apply redactions).`;
}

/**
 * One mark per rectangle, a point larger on every side; null when there is
 * none. Marks over the matches of a search remember it.
 */
export function redactMatchesCommand(
  doc: Doc,
  rects: Readonly<Record<string, readonly Rect[]>>,
  find?: RedactSearch,
): EditCommand | null {
  const added: Record<string, RedactObject[]> = {};
  const before: Record<string, OverlayObject[] | undefined> = {};
  let count = 0;
  for (const [key, list] of Object.entries(rects)) {
    if (!list || list.length === 0) continue;
    added[key] = list.map((r) => ({
      id: makeId("ov"),
      kind: "redact",
      x: r.x - 1,
      y: r.y - 1,
      width: r.width + 2,
      height: r.height + 2,
      rotation: 0,
      opacity: 1,
      ...(find ? { find: { query: find.query, matchCase: find.matchCase, wholeWord: find.wholeWord, placed: list.length } } : {}),
    }));
    before[key] = Object.hasOwn(doc.overlays, key) ? doc.overlays[key] : undefined;
    count += list.length;
  }
  if (count === 0) return null;
  return {
    label: count > 1 ? `Mark ${count} areas for redaction` : "Mark for redaction",
    apply: (d) => {
      const overlays = { ...d.overlays };
      for (const [key, marks] of Object.entries(added)) overlays[key] = [...(overlays[key] ?? []), ...marks];
      return { ...d, overlays };
    },
    revert: (d) => {
      const overlays = { ...d.overlays };
      for (const key of Object.keys(added)) {
        const old = before[key];
        if (old === undefined) delete overlays[key];
        else overlays[key] = old;
      }
      return { ...d, overlays };
    },
  };
}

const matchCount = (n: number) => `${n} ${n === 1 ? "match" : "matches"}`;

/** The notice after "Redact all": the matches marked, and a warning for any no mark could be placed over. */
export function redactAllNotice(marked: number, missed: number): [string, "info" | "error"] {
  const done = `Marked ${matchCount(marked)} for redaction. Apply them from the Document menu.`;
  if (missed === 0) return [done, "info"];
  const left = `${matchCount(missed)} couldn't be placed on the page and ${missed === 1 ? "is" : "are"} not marked: cover ${missed === 1 ? "it" : "them"} with the Redact tool.`;
  return [marked > 0 ? `${done} ${left}` : left, "error"];
}

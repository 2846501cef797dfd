// Comments of notes and text markups: a new comment, the list of every
// comment of a document in reading order, and how their times read.

import type { Doc } from "./model";
import type { MarkupObject, NoteObject, ObjectComment, OverlayObject } from "./records";

export interface CommentEntry {
  pageKey: string;
  /** The page's place in the document. */
  pageIndex: number;
  obj: NoteObject | MarkupObject;
}

export function newComment(author: string, now: number = Date.now()): ObjectComment {
  return { text: "", author, time: now };
}

/** The name a comment shows: its author, or "You" when it has none. */
export function commentAuthor(c: ObjectComment): string {
  return c.author.trim() === "" ? "You" : c.author;
}

function isComment(obj: OverlayObject): obj is NoteObject | MarkupObject {
  return obj.kind === "note" || (obj.kind === "markup" && !!obj.comment);
}

/** Every note, and every markup with a comment, by page, then top to bottom, then left to right. */
export function commentsOf(doc: Doc): CommentEntry[] {
  const out: CommentEntry[] = [];
  // The panel counts them at every render: a long document without any is
  // answered from its few pages with objects, not by reading every page.
  const holding = new Set<string>();
  for (const [key, objects] of Object.entries(doc.overlays)) {
    if (objects?.some(isComment)) holding.add(key);
  }
  if (holding.size === 0) return out;
  const pages = doc.pages;
  for (let pageIndex = 0; pageIndex < pages.length; pageIndex++) {
    const key = pages[pageIndex]!.key;
    if (!holding.has(key)) continue;
    for (const obj of doc.overlays[key]!) {
      if (isComment(obj)) out.push({ pageKey: key, pageIndex, obj });
    }
  }
  return out.sort((a, b) => a.pageIndex - b.pageIndex || a.obj.y - b.obj.y || a.obj.x - b.obj.x);
}


/** The locale's short date, a blank, and the time as hours and minutes. */
export function formatDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.toLocaleDateString()} ${d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`;
}

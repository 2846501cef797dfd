// Comments of notes and text markups: a new comment, the list of every
// comment of a document in reading order, and how their times read.

import type { Doc } from "./model";
import type { MarkupObject, NoteObject, ObjectComment } from "./records";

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

/** Every note, and every markup with a comment, by page, then top to bottom, then left to right. */
export function commentsOf(doc: Doc): CommentEntry[] {
  const out: CommentEntry[] = [];
  doc.pages.forEach((page, pageIndex) => {
    for (const obj of doc.overlays[page.key] ?? []) {
      if (obj.kind === "note" || (obj.kind === "markup" && obj.comment)) out.push({ pageKey: page.key, pageIndex, obj });
    }
  });
  return out.sort((a, b) => a.pageIndex - b.pageIndex || a.obj.y - b.obj.y || a.obj.x - b.obj.x);
}


/** The locale's short date, a blank, and the time as hours and minutes. */
export function formatDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.toLocaleDateString()} ${d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`;
}

// Notes and redaction marks put nothing into the page's content: a note is
// a comment annotation only, and a redaction mark lives in the editor until
// "Apply redactions" removes what lies under it, so the file never holds it.
import type { NoteObject, RedactObject } from "../../model/records";
import type { OverlayWriter } from "./writing";

export const noteWriter: OverlayWriter<NoteObject> = {
  draw: null,
  comment: (obj) => ({ comment: obj.comment ?? { text: "", author: "", time: 0 }, x: obj.x, y: obj.y, color: obj.color }),
};

export const redactWriter: OverlayWriter<RedactObject> = { draw: null, comment: null };

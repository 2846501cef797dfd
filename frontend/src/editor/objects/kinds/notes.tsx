// Notes: a pinned icon that is its comment; pressing it opens the comment,
// and deleting the comment deletes the note.
import type { NoteObject } from "../../../model/records";
import { boxKind, has, withOpacity } from "./objectKind";

export function NoteIcon({ color, resolved }: { color: string; resolved?: boolean }) {
  return (
    <svg className="ov-svg ov-note" viewBox="0 0 18 18" preserveAspectRatio="none" opacity={resolved ? 0.55 : 1}>
      <rect x={0.5} y={0.5} width={17} height={17} rx={1.5} ry={1.5} fill={color} stroke="rgba(0,0,0,0.35)" strokeWidth={0.8} />
      <path d="M 4 5.5 L 14 5.5 M 4 9 L 14 9 M 4 12.5 L 10.5 12.5" stroke="#404040" strokeWidth={1} fill="none" />
      {resolved && <path d="M 9.5 15 L 12 17.2 L 17 11.5" stroke="#1b8a3a" strokeWidth={1.6} fill="none" />}
    </svg>
  );
}

export const noteKind = boxKind<NoteObject>({
  draw: (o) => <NoteIcon color={o.color} resolved={o.comment.resolved} />,
  restyle(object, patch) {
    const o = withOpacity(object, patch);
    if (has(patch, "noteColor")) o.color = patch.noteColor;
    return o;
  },
  panelValues: (o) => ({ color: o.color, opacity: o.opacity, noteColor: o.color }),
  rows: ["note", "rotation"],
  handles: "none",
  opens: "comment",
  comment: {
    openOnPress: true,
    title: () => "",
    with: (o, comment) => ({ ...o, comment }),
    without: () => null,
  },
});

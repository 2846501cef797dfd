// The comment popup of the object whose comment is open, beside it in this
// page's layer: editing the comment is one step per merged run of typing, and
// deleting it takes a note with it (a note is its comment).
import { deleteObjectsCommand, pageOverlays, updateObjectsCommand } from "../../../model/editCommands";
import { displayBounds } from "../../../model/geometry";
import { commentPopupPlace } from "../../../model/objectGestures";
import type { CommentPopupProps } from "../../objects/CommentPopup";
import { kindOf } from "../../objects/objectKinds";
import type { LayerContext } from "./layerContext";

/** The popup's props, or null when no comment of this page is open (or a drag is running). */
export function commentPopupOf(ctx: LayerContext, selectedIds: readonly string[], dragging: boolean): CommentPopupProps | null {
  const { session, P, g, k, latest, run, editor } = ctx;
  const { commentId, setCommentId, setSelection } = editor;
  const commented =
    !dragging && commentId && selectedIds.includes(commentId) ? pageOverlays(session, P).find((o) => o.id === commentId) : undefined;
  const comments = commented ? kindOf(commented).comment : null;
  if (!commented || !comments) return null;
  // The object as the document holds it when the popup acts.
  const current = () => {
    const doc = latest.current.session;
    const now = pageOverlays(doc, P).find((o) => o.id === commented.id);
    return { doc, now, comments: now ? kindOf(now).comment : null };
  };
  return {
    comment: "comment" in commented ? commented.comment : undefined,
    ...commentPopupPlace(displayBounds(g, commented), k, g.Dw),
    title: comments.title(commented),
    onChange: (comment) => {
      const { doc, now, comments: c } = current();
      if (!now || !c) return;
      run(updateObjectsCommand(doc, P, [c.with(now, comment)], "Edit comment", `comment:${now.id}`));
    },
    onDelete: () => {
      setCommentId(null);
      const { doc, now, comments: c } = current();
      if (!now || !c) return;
      const kept = c.without(now);
      if (kept) run(updateObjectsCommand(doc, P, [kept], "Delete comment"));
      else {
        run(deleteObjectsCommand(doc, P, new Set([now.id])));
        setSelection(null);
      }
    },
    onClose: () => setCommentId(null),
  };
}

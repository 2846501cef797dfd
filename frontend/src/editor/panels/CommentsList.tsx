// Every comment of the document as cards in reading order; a card leads to
// its object, and can be resolved or deleted where it stands.

import { useOpenDocuments } from "../../core/docs/documents";
import { commentAuthor, commentsOf, formatDateTime, type CommentEntry } from "../../model/comments";
import { deleteObjectsCommand, updateObjectsCommand } from "../../model/editCommands";
import type { ObjectComment } from "../../model/records";
import { useEditor } from "../objects/editorStore";

export interface CommentsListProps {
  onJump: (entry: CommentEntry) => void;
}

export const noCommentsText =
  "No comments yet. Use the Note tool (N) to pin a sticky note, or select text and choose Comment.";

export function CommentsList({ onJump }: CommentsListProps) {
  const { exec } = useOpenDocuments();
  const { session: doc, selection } = useEditor();
  const entries = commentsOf(doc);
  if (entries.length === 0) return <p className="comments-list comments-empty text-muted">{noCommentsText}</p>;

  const resolve = ({ pageKey, obj }: CommentEntry, resolved: boolean) => {
    const comment: ObjectComment = { ...obj.comment!, resolved };
    exec(doc.id, updateObjectsCommand(doc, pageKey, [{ ...obj, comment }], "Resolve comment"));
  };
  const remove = ({ pageKey, obj }: CommentEntry) => {
    if (obj.kind === "note") {
      if (!obj.locked) exec(doc.id, deleteObjectsCommand(doc, pageKey, new Set([obj.id])));
      return;
    }
    const { comment: _dropped, ...rest } = obj;
    exec(doc.id, updateObjectsCommand(doc, pageKey, [rest], "Delete comment"));
  };

  return (
    <div className="comments-list">
      {entries.map((entry) => {
        const { obj, pageKey, pageIndex } = entry;
        const c = obj.comment!;
        const marked = selection?.pageKey === pageKey && selection.ids.includes(obj.id);
        const cls = ["comment-card", marked ? "on" : "", c.resolved ? "resolved" : ""].filter(Boolean).join(" ");
        return (
          <div key={obj.id} className={cls} data-id={obj.id} onClick={() => onJump(entry)}>
            <div className="comment-head">
              <span className="comment-dot" style={{ background: obj.color || "#ffd54f" }} />
              <strong>{commentAuthor(c)}</strong>
              <span className="text-muted">
                p. {pageIndex + 1} · {formatDateTime(c.time)}
              </span>
            </div>
            {obj.kind === "markup" && <div className="comment-quote">{`\u201c${obj.text.slice(0, 90)}\u201d`}</div>}
            {c.text === "" ? <div className="comment-body text-muted">(empty)</div> : <div className="comment-body">{c.text}</div>}
            <div className="comment-actions" onClick={(e) => e.stopPropagation()}>
              <label className="check-row">
                <input type="checkbox" checked={!!c.resolved} onChange={(e) => resolve(entry, e.target.checked)} />
                Resolved
              </label>
              <span className="flex-gap" />
              <button type="button" className="btn btn-small btn-danger" onClick={() => remove(entry)}>
                Delete
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}

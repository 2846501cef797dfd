// The popup that edits one note's or markup's comment, beside its object.

import { useEffect, useRef, useState } from "react";
import type { SyntheticEvent } from "react";

import { commentAuthor, formatDateTime, newComment } from "../../model/comments";
import type { ObjectComment } from "../../model/records";
import { loadAuthorName } from "./toolStyle";

export interface CommentPopupProps {
  comment: ObjectComment | undefined;
  left: number;
  top: number;
  /** The quoted text of a markup; empty for a note. */
  title: string;
  onChange: (comment: ObjectComment) => void;
  onDelete: () => void;
  onClose: () => void;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function CommentPopup({ comment, left, top, title, onChange, onDelete, onClose }: CommentPopupProps) {
  // A missing comment is started when the popup opens, so its time is the opening's.
  const [fresh] = useState(() => newComment(loadAuthorName()));
  const shown = comment ?? fresh;
  // Filled once: each keystroke replaces the record, and the text area keeps what was typed.
  const [text, setText] = useState(shown.text);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (shown.text === "") area.current?.focus({ preventScroll: true });
  }, []); // only on opening

  return (
    <div
      className="comment-pop"
      style={{ left, top }}
      role="dialog"
      aria-label="Comment"
      onPointerDown={stop}
      onDoubleClick={stop}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") onClose();
      }}
    >
      <div className="comment-head">
        <strong>{commentAuthor(shown)}</strong>
        <span className="text-muted">{formatDateTime(shown.time)}</span>
      </div>
      {title !== "" && (
        <div className="comment-quote" title={title}>
          {`\u201c${title}\u201d`}
        </div>
      )}
      <textarea
        ref={area}
        className="comment-text"
        placeholder="Write a comment…"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange({ ...shown, text: e.target.value, time: Date.now(), author: shown.author || loadAuthorName() });
        }}
      />
      <div className="comment-actions">
        <label className="check-row">
          <input type="checkbox" checked={!!shown.resolved} onChange={(e) => onChange({ ...shown, resolved: e.target.checked })} />
          Resolved
        </label>
        <span className="flex-gap" />
        <button type="button" className="btn btn-small btn-danger" onClick={onDelete}>
          Delete
        </button>
        <button type="button" className="btn btn-small btn-secondary" onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}

import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";

export interface ModalProps {
  title: string;
  children?: ReactNode;
  actions?: ReactNode;
  onCancel: () => void;
}

// Open dialogs, so that with one dialog over another only the topmost one
// answers Escape and its backdrop. The order is taken at first render, which
// runs parents before children, so a dialog opened from inside another is
// above it even when both mount together.
interface OpenModal {
  order: number;
  cancel: () => void;
}
const open: OpenModal[] = [];
let renderCounter = 0;

function topmost(): OpenModal | undefined {
  let top: OpenModal | undefined;
  for (const m of open) if (!top || m.order > top.order) top = m;
  return top;
}

// Observed at the window in the capture phase, before any element sees it.
function onWindowKey(e: KeyboardEvent): void {
  if (e.key !== "Escape") return;
  const top = topmost();
  if (!top) return;
  // A context menu opened over the dialog is the topmost layer: Escape
  // closes the menu alone.
  if (document.querySelector(".context-menu")) return;
  e.stopPropagation();
  e.preventDefault();
  top.cancel();
}

function register(entry: OpenModal): () => void {
  if (open.length === 0) window.addEventListener("keydown", onWindowKey, true);
  open.push(entry);
  return () => {
    const at = open.indexOf(entry);
    if (at >= 0) open.splice(at, 1);
    if (open.length === 0) window.removeEventListener("keydown", onWindowKey, true);
  };
}

export function Modal({ title, children, actions, onCancel }: ModalProps) {
  const [order] = useState(() => ++renderCounter);
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;
  const titleId = useId();

  // Each dialog lives in its own container under <body>, kept in opening
  // order so that a later dialog also paints above an earlier one.
  const [host] = useState(() => document.createElement("div"));
  useLayoutEffect(() => {
    host.dataset.modalOrder = String(order);
    const later = Array.from(document.body.children).find(
      (el) => el instanceof HTMLElement && Number(el.dataset.modalOrder) > order,
    );
    document.body.insertBefore(host, later ?? null);
    return () => host.remove();
  }, [host, order]);

  useEffect(() => register({ order, cancel: () => cancelRef.current() }), [order]);

  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        // Only a press on the backdrop itself: a drag that starts in the card
        // and ends outside it must not cancel.
        if (e.target !== e.currentTarget) return;
        if (topmost()?.order !== order) return;
        cancelRef.current();
      }}
    >
      <div className="card modal-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 className="modal-title" id={titleId}>
          {title}
        </h2>
        <div className="modal-body">{children}</div>
        {actions && (
          <div className="modal-actions" role="toolbar">
            {actions}
          </div>
        )}
      </div>
    </div>,
    host,
  );
}

import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";

import { useBackdropProbe } from "./backdropLook";

export interface ModalProps {
  title: string;
  children?: ReactNode;
  actions?: ReactNode;
  onCancel: () => void;
  /** A dialog whose rows need more room than a message does. */
  wide?: boolean;
}

// The modal stack: every open dialog (the command palette and the shortcut
// list too), so that with one dialog over another only the topmost one
// answers Escape and its backdrop, and so the window's key handler knows a
// dialog is open without looking for one in the page. The order is taken at first render, which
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

/** True while any dialog is open: the window's shortcuts are off. */
export function isModalOpen(): boolean {
  return open.length > 0;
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

/**
 * Puts a dialog on the modal stack while it is mounted; Escape calls `onCancel`
 * while it is the topmost. `isTop` tells a backdrop press whether to answer.
 */
export function useModalLayer(onCancel: () => void): { order: number; isTop: () => boolean; cancel: () => void } {
  const [order] = useState(() => ++renderCounter);
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;
  useEffect(() => register({ order, cancel: () => cancelRef.current() }), [order]);
  // Every dialog on the stack draws the backdrop whose cost this decides.
  useBackdropProbe();
  return { order, isTop: () => topmost()?.order === order, cancel: () => cancelRef.current() };
}

export function Modal({ title, children, actions, onCancel, wide = false }: ModalProps) {
  const { order, isTop, cancel } = useModalLayer(onCancel);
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

  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        // Only a press on the backdrop itself: a drag that starts in the card
        // and ends outside it must not cancel.
        if (e.target !== e.currentTarget) return;
        if (!isTop()) return;
        cancel();
      }}
    >
      <div className={wide ? "card surface modal-card wide" : "card surface modal-card"} role="dialog" aria-modal="true" aria-labelledby={titleId}>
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

import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";

import { useBackdropProbe } from "./backdropLook";

/** A button of a dialog's row, drawn and ordered by the row itself. */
export interface DialogButton {
  label: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  /** The action is running: the button takes no press (its label tells the progress). */
  busy?: boolean;
  /** An action that destroys or discards: drawn in the warning colour. */
  danger?: boolean;
}

/** The way back: a "Cancel" button, or a renamed or disabled one. */
export type CancelButton = (() => void) | { label?: string; onClick: () => void; disabled?: boolean };

export interface ActionRowProps {
  /** Left: the way back. */
  cancel?: CancelButton;
  /** Between the two: further choices, as buttons of the row or the caller's own. */
  extra?: DialogButton[];
  children?: ReactNode;
  /** Right: the action the dialog is for. */
  primary?: DialogButton;
  small?: boolean;
}

export interface ModalProps {
  title: string;
  children?: ReactNode;
  /** Escape and a press on the backdrop; also the Cancel button unless `cancel` says otherwise. */
  onCancel: () => void;
  /** The Cancel button: renamed, disabled, or `false` for none. */
  cancel?: CancelButton | false;
  extra?: DialogButton[];
  /** The dialog's action, also taken by Enter in a field of the dialog. */
  primary?: DialogButton;
  /** A dialog whose rows need more room than a message does. */
  wide?: boolean;
  /** A card of its own look instead of the message card. */
  cardClass?: string;
}

function buttonClass(kind: string, small: boolean): string {
  return small ? `btn btn-small ${kind}` : `btn ${kind}`;
}

function ready(b: DialogButton | undefined): b is DialogButton {
  return !!b && !b.disabled && !b.busy;
}

/**
 * The one button row: Cancel on the left, the primary action on the right,
 * any further choice between them, the order users of this desktop expect.
 */
export function ActionRow({ cancel, extra = [], children, primary, small = false }: ActionRowProps) {
  const back = typeof cancel === "function" ? { onClick: cancel } : cancel;
  return (
    <>
      {back && (
        <button type="button" className={buttonClass("btn-secondary", small)} disabled={back.disabled} onClick={back.onClick}>
          {back.label ?? "Cancel"}
        </button>
      )}
      {extra.map((b, i) => (
        <button
          key={i}
          type="button"
          className={buttonClass(b.danger ? "btn-danger" : "btn-secondary", small)}
          disabled={b.disabled || b.busy}
          aria-busy={b.busy || undefined}
          onClick={b.onClick}
        >
          {b.label}
        </button>
      ))}
      {children}
      {primary && (
        <button
          type="button"
          className={buttonClass(primary.danger ? "btn-danger" : "btn-primary", small)}
          disabled={primary.disabled || primary.busy}
          aria-busy={primary.busy || undefined}
          onClick={() => {
            if (ready(primary)) primary.onClick();
          }}
        >
          {primary.label}
        </button>
      )}
    </>
  );
}

// Enter takes the primary action from a field of the dialog or the dialog
// itself; on a button, a list or a text area it is that control's own key.
const enterFields = new Set(["", "text", "password", "search", "number", "email", "url", "tel"]);
function takesEnter(target: EventTarget, card: HTMLElement): boolean {
  if (target === card) return true;
  return target instanceof HTMLInputElement && enterFields.has(target.getAttribute("type")?.toLowerCase() ?? "");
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

export function Modal({ title, children, onCancel, cancel, extra, primary, wide = false, cardClass }: ModalProps) {
  const { order, isTop, cancel: cancelTop } = useModalLayer(onCancel);
  const titleId = useId();
  const card = useRef<HTMLDivElement>(null);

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

  // Keys go to the dialog, not to the control behind it that opened it; when
  // it closes they go back there.
  useEffect(() => {
    const before = document.activeElement;
    const el = card.current;
    if (el && !el.contains(document.activeElement)) el.focus();
    return () => {
      const now = document.activeElement;
      if (before instanceof HTMLElement && before.isConnected && (!now || now === document.body || !now.isConnected)) {
        before.focus();
      }
    };
  }, []);

  const back = cancel === false ? undefined : cancel ?? onCancel;
  const cardClasses = cardClass ?? (wide ? "modal-card wide" : "modal-card");
  const hasRow = !!back || !!primary || (extra?.length ?? 0) > 0;

  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        // Only a press on the backdrop itself: a drag that starts in the card
        // and ends outside it must not cancel.
        if (e.target !== e.currentTarget) return;
        if (!isTop()) return;
        cancelTop();
      }}
    >
      <div
        ref={card}
        className={`card surface ${cardClasses}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.defaultPrevented || e.repeat || e.nativeEvent.isComposing) return;
          if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
          if (!isTop() || !takesEnter(e.target, e.currentTarget)) return;
          // Taken here once: a dialog under this one (its parent in the tree)
          // must not see the same key.
          e.preventDefault();
          e.stopPropagation();
          if (ready(primary)) primary.onClick();
        }}
      >
        <h2 className="modal-title" id={titleId}>
          {title}
        </h2>
        <div className="modal-body">{children}</div>
        {hasRow && (
          <div className="modal-actions" role="toolbar">
            <ActionRow cancel={back} extra={extra} primary={primary} />
          </div>
        )}
      </div>
    </div>,
    host,
  );
}

// Key bindings of actions: which key presses run an action, compared the same
// way everywhere (lower-cased key names, Ctrl or the Meta key alike).

export interface KeyBinding {
  /** `KeyboardEvent.key`, lower-cased: "k", "f1", "tab", "home", "?", "=". */
  key: string;
  /** Ctrl (or Meta) held; a binding without it runs only while Ctrl is up. */
  ctrl?: boolean;
  /** Shift held or not; absent: either. */
  shift?: boolean;
  /** Alt held or not; absent: either. */
  alt?: boolean;
  /** False: not while the focus is in a text field (the key types there). */
  typing?: boolean;
}

/** True for an input, a text area, a list or an editable element: keys there type text or choose. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  if (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true) return true;
  // Where the engine doesn't say it, the attribute does: the element or one it sits in is editable.
  return typeof el.closest === "function" && el.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function bindingMatches(b: KeyBinding, e: KeyPress, typing: boolean): boolean {
  if (e.key.toLowerCase() !== b.key) return false;
  if ((e.ctrlKey || e.metaKey) !== (b.ctrl ?? false)) return false;
  if (b.shift !== undefined && e.shiftKey !== b.shift) return false;
  if (b.alt !== undefined && e.altKey !== b.alt) return false;
  return !(typing && b.typing === false);
}

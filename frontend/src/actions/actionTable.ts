// The one table of user actions. Each action is a record (id, label, keys,
// when it applies, what it does); the global key handler, the command palette
// and the shortcut list are all read from these records, so a key shown
// anywhere is a key that works.
//
// A new action: add one record to its owner's table (`appActions` in
// shell/appActions.ts for the frame, `editorActions` in editor/actions/editorActions.ts
// for the editor), with what it needs from the running component in that
// table's context type. Give it `bindings` when a key runs it, and the same
// keys as `keys` text when the palette should show them; to list it in the
// keyboard-shortcut list, name its id in a row of shell/shortcuts.ts. Palette
// rows made from state (one per open document, recent file, ...) are an
// `ActionFamily` of the same table.

import { useEffect, useLayoutEffect } from "react";

import { isModalOpen } from "../ui/Modal";
import { bindingMatches, isTypingTarget, type KeyBinding, type KeyPress } from "./keys";

/** One palette row; an action's row, or one of a family's. */
export interface PaletteCommand {
  id: string;
  label: string;
  group: string;
  keys?: string;
  keywords?: string;
  run: () => void;
  disabled?: boolean;
}

export interface Action<C> {
  id: string;
  label: string;
  /** The palette's heading for it. */
  group: string;
  /** The shortcut as the palette shows it; only for an action with `bindings`. */
  keys?: string;
  keywords?: string;
  bindings?: KeyBinding[];
  /** It applies: its keys are taken and the palette lists it. Always, when absent. */
  when?: (c: C) => boolean;
  /** It applies but can't run now: the palette leaves it out, its keys are taken and do nothing. */
  disabled?: (c: C) => boolean;
  /** False: keys only, never a palette row. */
  palette?: boolean;
  /** The key leaves its default action alone (a plain letter, Escape). */
  keepDefault?: boolean;
  run: (c: C) => void;
  /** What the key does, where it differs from the palette row or button (Home doesn't record the jump, an arrow nudges its way). */
  runKey?: (c: C, e: KeyPress) => void;
}

/** Palette rows worked out from state at each render: one per open document, per recent file... */
export interface ActionFamily<C> {
  family: string;
  commands: (c: C) => PaletteCommand[];
}

export type ActionEntry<C> = Action<C> | ActionFamily<C>;

export interface ActionTable<C> {
  owner: string;
  entries: readonly ActionEntry<C>[];
}

export function isAction<C>(entry: ActionEntry<C>): entry is Action<C> {
  return (entry as Action<C>).id !== undefined;
}

export function actionsOf<C>(table: ActionTable<C>): Action<C>[] {
  return table.entries.filter(isAction);
}

// ---- the registry of mounted tables ------------------------------------------------

interface Mounted {
  table: ActionTable<unknown>;
  context: unknown;
}

// Map keeps insertion order: an owner keeps the place of its first registration,
// so the frame's commands lead the palette and its keys are tried first.
const mounted = new Map<string, Mounted>();

export function mountActions<C>(table: ActionTable<C>, context: C): void {
  mounted.set(table.owner, { table: table as ActionTable<unknown>, context });
}

export function unmountActions(owner: string): void {
  mounted.delete(owner);
}

/** Mounts the table with the component's current context on every render; unmounts it when the component goes away. */
export function useActionTable<C>(table: ActionTable<C>, context: C): void {
  useLayoutEffect(() => {
    mountActions(table, context);
  });
  useEffect(() => () => unmountActions(table.owner), [table.owner]);
}

function applies(action: Action<unknown>, context: unknown): boolean {
  return action.when ? action.when(context) : true;
}

/** The palette rows of every mounted table, in owner order, each table in its own order; disabled rows left out. */
export function mountedCommands(): PaletteCommand[] {
  const out: PaletteCommand[] = [];
  for (const { table, context } of mounted.values()) {
    for (const entry of table.entries) {
      if (!isAction(entry)) {
        out.push(...entry.commands(context));
        continue;
      }
      if (entry.palette === false || !applies(entry, context)) continue;
      out.push({
        id: entry.id,
        label: entry.label,
        group: entry.group,
        ...(entry.keys !== undefined ? { keys: entry.keys } : {}),
        ...(entry.keywords !== undefined ? { keywords: entry.keywords } : {}),
        ...(entry.disabled?.(context) ? { disabled: true } : {}),
        run: () => entry.run(context),
      });
    }
  }
  return out.filter((c) => !c.disabled);
}

/**
 * Runs the action or family row of that id as a button would: nothing when it
 * doesn't apply now or is disabled. True when something ran.
 */
export function runAction<C>(table: ActionTable<C>, id: string, context: C): boolean {
  for (const entry of table.entries) {
    if (isAction(entry)) {
      if (entry.id !== id) continue;
      if (!applies(entry as Action<unknown>, context) || entry.disabled?.(context)) return false;
      entry.run(context);
      return true;
    }
    const row = entry.commands(context).find((c) => c.id === id);
    if (row) {
      if (row.disabled) return false;
      row.run();
      return true;
    }
  }
  return false;
}

// The editor gives these their meaning (print, find, go to page); the
// webview's own must never run, even under a dialog.
const reservedCtrlKeys = new Set(["p", "f", "g"]);

/** The action of the table that takes the key now (its first binding that matches and applies), or null. */
export function keyAction<C>(table: ActionTable<C>, context: C, e: KeyPress, typing: boolean): Action<C> | null {
  for (const entry of table.entries) {
    if (!isAction(entry) || !entry.bindings?.some((b) => bindingMatches(b, e, typing))) continue;
    if (applies(entry as Action<unknown>, context)) return entry;
  }
  return null;
}

/** Runs the action for a key as the key would: its key run when it has one, nothing when disabled. */
export function runKeyAction<C>(action: Action<C>, context: C, e: KeyPress): void {
  if (action.disabled?.(context)) return;
  if (action.runKey) action.runKey(context, e);
  else action.run(context);
}

// ---- keys pressed while a document opens ------------------------------------------------
//
// Until an opening document's editor is up, its keys (Ctrl+F, a tool's
// letter, the words of a query) have no table to take them. Such keys are
// kept, in order, and replayed once the editor says it is ready; an opening
// that ends with nothing to show drops them.

let keyHolds = 0;
let heldKeys: KeyPress[] = [];
let replaying = false;
// The opening ended with a document to show, whose editor isn't up yet: keys
// pressed in between wait for it too, else they would reach no table. An
// editor that never comes (the document closed at once) lets them go.
let editorDue: ReturnType<typeof setTimeout> | null = null;
const editorDueMs = 20_000;

function endEditorDue(): void {
  if (editorDue !== null) clearTimeout(editorDue);
  editorDue = null;
}

const modifierKeys = new Set(["control", "shift", "alt", "meta", "altgraph", "capslock", "numlock"]);

/** Keeps the keys no action takes until the returned function is called: with false, they are dropped. */
export function holdKeys(): (keep: boolean) => void {
  keyHolds++;
  let released = false;
  return (keep) => {
    if (released) return;
    released = true;
    keyHolds--;
    if (keyHolds > 0) return;
    endEditorDue();
    if (!keep) heldKeys = [];
    else if (readyEditors > 0) void replayHeldKeys();
    else
      editorDue = setTimeout(() => {
        editorDue = null;
        heldKeys = [];
      }, editorDueMs);
  };
}

let readyEditors = 0;

/**
 * An editor whose actions are mounted takes the held keys: now, or once the
 * last hold ends. The answer says it has gone.
 */
export function keysReady(): () => void {
  readyEditors++;
  endEditorDue();
  void replayHeldKeys();
  let gone = false;
  return () => {
    if (gone) return;
    gone = true;
    readyEditors--;
  };
}

/** Whether keys are held now or wait to be replayed. */
export function keysHeld(): boolean {
  return keyHolds > 0 || editorDue !== null || heldKeys.length > 0;
}

// Frames an action that moves nothing's focus holds up the keys after it: some half a second.
const focusFrames = 30;

const nextFrame = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

// As typing it would: at the caret, over the selected text, with the field's input event.
function typeInto(el: Element, text: string): void {
  if (typeof document.execCommand === "function" && document.execCommand("insertText", false, text)) return;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const end = el.value.length;
    el.setRangeText(text, el.selectionStart ?? end, el.selectionEnd ?? end, "end");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

/**
 * Replays the kept keys once nothing holds them any more: each runs the
 * action it would have run, or, when an earlier one put the focus in a text
 * field (Ctrl+F opens the find box), types its character there. The next
 * key waits until the action moved the focus, or a few frames when it doesn't.
 */
export async function replayHeldKeys(): Promise<void> {
  if (replaying || keyHolds > 0 || heldKeys.length === 0) return;
  replaying = true;
  try {
    while (heldKeys.length > 0 && keyHolds === 0) {
      const e = heldKeys.shift()!;
      const focused = document.activeElement;
      const typing = isTypingTarget(focused);
      if (typing && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        typeInto(focused!, e.key);
        continue;
      }
      if (isModalOpen()) continue;
      for (const { table, context } of mounted.values()) {
        const action = keyAction(table, context, e, typing);
        if (!action) continue;
        runKeyAction(action, context, e);
        // The focus may move to what the action opened (a bar's box gets it a frame after its render).
        for (let f = 0; f < focusFrames && document.activeElement === focused; f++) await nextFrame();
        break;
      }
    }
  } finally {
    replaying = false;
  }
}

/**
 * The window's one key handler: the first mounted action with a binding for
 * the key that applies runs, with the key's default prevented unless the
 * action keeps it. Nothing runs while a dialog is open. True when an action
 * took the key; a key no action takes while a document opens is kept for it
 * (`holdKeys`) and counts as taken.
 */
export function handleActionKey(e: KeyboardEvent): boolean {
  // The start's early listener and the frame's both hand it the same press.
  if (seenKeys.has(e)) return e.defaultPrevented;
  seenKeys.add(e);
  const key = e.key.toLowerCase();
  if ((e.ctrlKey || e.metaKey) && reservedCtrlKeys.has(key)) e.preventDefault();
  if (isModalOpen()) return false;
  const typing = isTypingTarget(e.target) || isTypingTarget(typeof document !== "undefined" ? document.activeElement : null);
  // Behind keys still waiting, a new one waits too, so they run (or type) in the order pressed.
  if (!modifierKeys.has(key) && ((heldKeys.length > 0 && !typing) || replaying)) return holdKey(e);
  for (const { table, context } of mounted.values()) {
    const action = keyAction(table, context, e, typing);
    if (!action) continue;
    if (!action.keepDefault) e.preventDefault();
    runKeyAction(action, context, e);
    return true;
  }
  if ((keyHolds > 0 || editorDue !== null) && !typing && !modifierKeys.has(key) && !e.repeat) return holdKey(e);
  return false;
}

const seenKeys = new WeakSet<KeyboardEvent>();

/**
 * Listens for the window's keys from the start script on, before the frame
 * has rendered and mounted its own listener (which then takes over), and
 * keeps what is pressed until the start's files are up (`holdKeys`). The
 * answer ends the hold, as `holdKeys`' answer does.
 */
export function catchStartKeys(target: Window): (keep: boolean) => void {
  target.addEventListener("keydown", (e) => void handleActionKey(e));
  return holdKeys();
}

function holdKey(e: KeyboardEvent): boolean {
  e.preventDefault();
  heldKeys.push({ key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey });
  return true;
}

// Autosave of dirty documents as crash-recovery snapshots, and the three
// settings the documents store keeps in local storage.

import type { EditCommand } from "../../model/history";
import { undoTop } from "../../model/history";
import type { Doc } from "../../model/model";
import { deleteRecovery, writeRecoverySnapshot } from "./recoveryClient";
import { readJson, readKey, writeKey } from "../localStore";

export const autosaveKey = "vno-pdf-autosave";
export const openPathsKey = "vno-pdf-open-paths";
export const reopenKey = "vno-pdf-reopen";

export const autosaveIntervals = [15, 30, 60, 120, 300] as const;
/** How often the loop looks for documents to write. */
export const autosaveTickMs = 5000;

export interface AutosaveSettings {
  on: boolean;
  /** Seconds between two writes of one document. */
  every: number;
}

export function loadAutosave(): AutosaveSettings {
  const stored = readJson(autosaveKey);
  const record = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  const every = (autosaveIntervals as readonly unknown[]).includes(record.every) ? (record.every as number) : 30;
  return { on: record.on !== false, every };
}

export function saveAutosave(settings: AutosaveSettings): void {
  writeKey(autosaveKey, JSON.stringify({ on: settings.on, every: settings.every }));
}

export function loadOpenPaths(): string[] {
  const stored = readJson(openPathsKey);
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string") : [];
}

export function saveOpenPaths(paths: readonly string[]): void {
  writeKey(openPathsKey, JSON.stringify(paths));
}

export function loadReopenSetting(): boolean {
  return readKey(reopenKey) !== "0";
}

export function saveReopenSetting(on: boolean): void {
  writeKey(reopenKey, on ? "1" : "0");
}

// ---- the loop ------------------------------------------------------------------

/** The last snapshot write of a document: the undo top it wrote and when. */
export interface AutosaveMark {
  top: EditCommand | null;
  at: number;
}

export interface AutosaveHost {
  /** The ids of the open documents, in order. */
  docIds(): string[];
  /** The current version of an open document; undefined once it is closed. */
  doc(id: string): Doc | undefined;
  marks: Map<string, AutosaveMark>;
  now?: () => number;
}

export interface Autosaver {
  /** One run; does nothing while another is going or autosave is off. */
  run(forced: boolean): Promise<void>;
  running(): boolean;
}

export function createAutosaver(host: AutosaveHost): Autosaver {
  const now = host.now ?? Date.now;
  let active = false;

  async function walk(forced: boolean, every: number): Promise<void> {
    for (const id of host.docIds()) {
      // The current version: edits and saves since the run began count.
      const doc = host.doc(id);
      if (!doc) continue;
      const mark = host.marks.get(id);
      if (!doc.dirty) {
        if (mark) {
          host.marks.delete(id);
          await deleteRecovery(id, doc);
        }
        continue;
      }
      const top = undoTop(doc);
      if (mark && mark.top === top) continue;
      if (mark && !forced && now() - mark.at < every * 1000) continue;
      try {
        await writeRecoverySnapshot(doc);
        // Not for a document closed while its snapshot was being written.
        if (host.doc(id)) host.marks.set(id, { top, at: now() });
      } catch (err) {
        console.warn("[autosave]", err);
      }
    }
  }

  return {
    running: () => active,
    async run(forced) {
      if (active) return;
      const settings = loadAutosave();
      if (!settings.on) return;
      active = true;
      try {
        await walk(forced, settings.every);
      } finally {
        active = false;
      }
    },
  };
}

/** Runs every tick and, forced, whenever the window loses focus. Returns the stop. */
export function startAutosaveLoop(autosaver: Autosaver, target: Pick<Window, "addEventListener" | "removeEventListener"> | null = typeof window !== "undefined" ? window : null): () => void {
  const timer = setInterval(() => void autosaver.run(false), autosaveTickMs);
  const onBlur = () => void autosaver.run(true);
  target?.addEventListener("blur", onBlur);
  return () => {
    clearInterval(timer);
    target?.removeEventListener("blur", onBlur);
  };
}

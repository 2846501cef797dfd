// The workspace's page actions on its page targets (the selected thumbnails,
// else the current page): turn, delete, insert, crop, duplicate, reverse,
// extract to a new file and carry pages to or from another open document.
// Every change is one edit command of the page-command module; file and
// dialog work goes through `io`, so tests can hand in their own.

import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { redactionMarkCount, unappliedRedactionsText } from "../../model/redactMarks";
import { errorText, writeFileBytes } from "../../core/host";
import { loadSourcesFromPaths } from "../../core/loader";
import {
  cropPagesCommand,
  deletePagesCommand,
  duplicatePagesCommand,
  extractPageBundle,
  insertBlankPageCommand,
  insertPageBundleCommand,
  insertSourcesCommand,
  movePagesCommand,
  reversePagesCommand,
  rotatePagesCommand,
} from "../../core/pageCommands";
import { askSavePath, exportPages } from "../../core/saving/savePipeline";
import { pickFiles } from "../../tools/dialogs";
import type { CropDraft } from "../objects/editorStore";

/** The pages a page action works on: the thumbnail selection, else the current page alone. */
export function pageTargets(doc: Doc, thumbs: ReadonlySet<string>, current: number): Set<string> {
  if (thumbs.size > 0) return new Set(doc.pages.filter((p) => thumbs.has(p.key)).map((p) => p.key));
  const page = doc.pages[Math.max(0, Math.min(current, doc.pages.length - 1))];
  return new Set(page ? [page.key] : []);
}

/** "page" for one target, "<n> pages" for more: the word the labels use. */
export function targetWord(count: number): string {
  return count === 1 ? "page" : `${count} pages`;
}

/** Just after the last target in document order; the page count when there is none. */
export function insertIndex(doc: Doc, targets: ReadonlySet<string>): number {
  let last = -1;
  doc.pages.forEach((p, i) => {
    if (targets.has(p.key)) last = i;
  });
  return last < 0 ? doc.pages.length : last + 1;
}

/** The offered name of extracted pages: the title without its ".pdf", then "_pages.pdf". */
export function extractName(title: string): string {
  return `${title.replace(/\.pdf$/i, "")}_pages.pdf`;
}

const pagesFrom = (n: number, title: string) => `Insert ${n} ${n === 1 ? "page" : "pages"} from ${title}`;

export const insertFileExtensions = ["pdf", "png", "jpg", "jpeg", "webp", "bmp", "gif"] as const;

export interface PageActionIo {
  pickFiles(filterName: string, extensions: readonly string[]): Promise<string[]>;
  askSavePath(defaultPath: string): Promise<string | null>;
  exportPages(doc: Doc, pages: ReadonlySet<string>): Promise<Uint8Array>;
  writeFileBytes(path: string, bytes: Uint8Array): Promise<void>;
  loadSourcesFromPaths(paths: string[]): ReturnType<typeof loadSourcesFromPaths>;
}

export const pageActionIo: PageActionIo = { pickFiles, askSavePath, exportPages, writeFileBytes, loadSourcesFromPaths };

export interface PageActionHost {
  /** This document as it stands now. */
  doc(): Doc;
  /** Every open document as it stands now. */
  docs(): readonly Doc[];
  thumbs(): ReadonlySet<string>;
  current(): number;
  exec(docId: string, command: EditCommand): void;
  notify(text: string, kind?: "info" | "error"): void;
  setBusy(on: boolean): void;
  openPaths(paths: string[]): Promise<number>;
  /** Before writing over `path`: the path to write, or null (see the documents store). */
  confirmWrite?(path: string): Promise<string | null>;
  cropDraft(): CropDraft | null;
  clearCropDraft(): void;
  io: PageActionIo;
}

export interface PageActions {
  rotate(delta: number): void;
  del(): void;
  blank(): void;
  move(keys: ReadonlySet<string>, index: number): void;
  duplicate(): void;
  reverse(): void;
  uncrop(): void;
  applyCrop(scope: "page" | "selected" | "all"): void;
  insertFile(): Promise<void>;
  extract(): Promise<void>;
  insertFromTab(docId: string, keys?: ReadonlySet<string>): Promise<void>;
  copyToTab(docId: string, keys: ReadonlySet<string>): Promise<void>;
}

export function makePageActions(host: PageActionHost): PageActions {
  const targets = () => pageTargets(host.doc(), host.thumbs(), host.current());

  // A refused edit (deleting every page) says why; nothing enters the history.
  const run = (build: (doc: Doc) => EditCommand | null) => {
    const doc = host.doc();
    try {
      const command = build(doc);
      if (command) host.exec(doc.id, command);
    } catch (err) {
      host.notify(errorText(err), "error");
    }
  };

  // Long work holds the busy flag, which disables the controls that would start more.
  const busyWhile = async (work: () => Promise<void>, failure: (err: unknown) => string) => {
    host.setBusy(true);
    try {
      await work();
    } catch (err) {
      host.notify(failure(err), "error");
    } finally {
      host.setBusy(false);
    }
  };

  return {
    rotate: (delta) => run((doc) => rotatePagesCommand(doc, targets(), delta)),
    del: () => run((doc) => deletePagesCommand(doc, targets())),
    blank: () => run((doc) => insertBlankPageCommand(doc, insertIndex(doc, targets()))),
    move: (keys, index) => run((doc) => movePagesCommand(doc, keys, index)),
    duplicate: () => run((doc) => duplicatePagesCommand(doc, targets())),
    // With fewer than two selected thumbnails the whole document turns round.
    reverse: () => run((doc) => reversePagesCommand(doc, host.thumbs())),
    uncrop: () => run((doc) => cropPagesCommand(doc, targets(), null)),
    applyCrop: (scope) => {
      const draft = host.cropDraft();
      if (!draft) return;
      const thumbs = host.thumbs();
      run((doc) => {
        const pages =
          scope === "all"
            ? new Set(doc.pages.map((p) => p.key))
            : scope === "selected" && thumbs.size > 0
              ? thumbs
              : new Set([draft.pageKey]);
        return cropPagesCommand(doc, pages, draft.rect);
      });
      host.clearCropDraft();
    },
    insertFile: async () => {
      const paths = await host.io.pickFiles("PDFs and images", insertFileExtensions);
      if (paths.length === 0) return;
      const index = insertIndex(host.doc(), targets());
      await busyWhile(
        async () => {
          const sources = await host.io.loadSourcesFromPaths(paths);
          if (sources.length === 0) return;
          const doc = host.doc();
          host.exec(doc.id, insertSourcesCommand(doc, sources, index));
        },
        (err) => `Couldn't insert the file: ${errorText(err)}`,
      );
    },
    extract: async () => {
      const chosen = targets();
      if (chosen.size === 0) return;
      const doc = host.doc();
      const asked = await host.io.askSavePath(extractName(doc.title));
      const path = asked && host.confirmWrite ? await host.confirmWrite(asked) : asked;
      if (!path) return;
      await busyWhile(
        async () => {
          await host.io.writeFileBytes(path, await host.io.exportPages(doc, chosen));
          const extracted = `Extracted ${chosen.size} ${chosen.size === 1 ? "page" : "pages"}`;
          // As Save says it: the marks' content went into the new file too.
          const marks = redactionMarkCount(doc, chosen);
          if (marks === 0) host.notify(extracted);
          else host.notify(`${extracted}. ${unappliedRedactionsText(marks)}`, "error");
          await host.openPaths([path]);
        },
        (err) => `Couldn't extract: ${errorText(err)}`,
      );
    },
    insertFromTab: async (docId, keys) => {
      const other = host.docs().find((d) => d.id === docId);
      if (!other) return;
      const index = insertIndex(host.doc(), targets());
      await busyWhile(
        async () => {
          const bundle = await extractPageBundle(other, keys);
          const doc = host.doc();
          host.exec(doc.id, insertPageBundleCommand(doc, bundle, index, pagesFrom(bundle.pages.length, other.title)));
        },
        (err) => `Couldn't insert the pages: ${errorText(err)}`,
      );
    },
    copyToTab: async (docId, keys) => {
      const self = host.doc();
      if (docId === self.id || !host.docs().some((d) => d.id === docId)) return;
      await busyWhile(
        async () => {
          const bundle = await extractPageBundle(self, keys);
          // The other document as it is once the bundle is ready: an edit made
          // there meanwhile must not be undone by inserting into an old copy.
          const other = host.docs().find((d) => d.id === docId);
          if (!other) return;
          const n = bundle.pages.length;
          host.exec(other.id, insertPageBundleCommand(other, bundle, other.pages.length, pagesFrom(n, self.title)));
          host.notify(`Copied ${n} ${n === 1 ? "page" : "pages"} to ${other.title}`);
        },
        (err) => `Couldn't copy the pages: ${errorText(err)}`,
      );
    },
  };
}

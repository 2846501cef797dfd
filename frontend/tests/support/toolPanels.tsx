// What the tool panels' tests share: the panel in a documents store of its
// own, the real build worker's code in process, small PDFs, and the host's
// record of what a panel asked it. The test file mocks `src/bridge` with
// `toolBridge` of ./toolHost before importing this.
import { cleanup, configure, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import { PDFDocument } from "pdf-lib";

import { DocsProvider, useDocs } from "../../src/core/docsStore";
import type { DocsStore } from "../../src/core/docsStore";
import { setExportWorkerFactory } from "../../src/core/saving/exportClient";
import type { PasswordRequest } from "../../src/model/model";
import { subscribePasswordPrompt } from "../../src/core/passwords";
import { InProcessWorker } from "./fakeWorker";
import { host, resetHost } from "./saveHost";
import { links, openAnswers } from "./toolHost";

/** The documents store of the panel last rendered with `inDocs`. */
export let store!: DocsStore;
function Probe() {
  store = useDocs();
  return null;
}
export const inDocs = (ui: ReactNode) =>
  render(
    <DocsProvider>
      <Probe />
      {ui}
    </DocsProvider>,
  );

/** Hooks every tool panel test file runs under. */
export function setUpToolPanels(): void {
  // qpdf runs and PDF builds take longer than the default second on a busy machine.
  configure({ asyncUtilTimeout: 20000 });
  beforeAll(() => setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker));
  beforeEach(() => {
    resetHost();
    openAnswers.length = 0;
    links.clear();
  });
  afterEach(cleanup);
}

export async function pdfOf(sizes: [number, number][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const s of sizes) doc.addPage(s);
  return doc.save();
}
export const pagesOf = async (path: string) =>
  (await PDFDocument.load(host.files.get(path)!)).getPages().map((p) => p.getWidth());

export const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

/** A header of the first call of a host command, decoded. */
export const headerOf = (name: string, key: string) => decodeURIComponent(host.calls.find((c) => c.name === name)!.headers![key]!);
/** The path the last save dialog proposed. */
export const proposed = () =>
  (host.calls.filter((c) => c.name === "plugin:dialog|save").pop()!.payload as { options: { defaultPath: string } }).options
    .defaultPath;
/** Answers each password question with the next of `answers` (null: cancelled); returns the unsubscribe. */
export function answerPasswords(answers: (string | null)[]) {
  let seen: PasswordRequest | null = null;
  return subscribePasswordPrompt((req) => {
    if (!req || req === seen) return;
    seen = req;
    const answer = answers.shift() ?? null;
    setTimeout(() => req.resolve(answer), 0);
  });
}

// The files named on the command line. The host tells the page at document
// start which files wait (`launchFilesWaiting`), so the frame's first render
// goes straight into opening them instead of drawing Home, and each PDF among
// them starts reading and loading into the renderer at once, while the frame
// renders and the editor's chunk loads. They are still taken with
// `get_launch_files`, asked first thing: the frame's start-up opens the files
// it hands out as it opens any file, and takes these loads over instead of
// starting its own (`takeLaunchOpen`); a load of a file it didn't hand out
// (a reload raced the take) is freed.
//
// Work that only helps later (the other pages' chunks, the served font faces)
// waits for the start's first picture (`afterStartupOpen`), so it doesn't
// compete with it for the host's asset scheme, the worker and the main thread.

import { launchFilesWaiting, listen } from "../bridge";
import type { Doc } from "../model/model";
import { destroySession } from "./docLifecycle";
import { fileState, getLaunchFiles, readFileBytes, takeLaterFiles } from "./host";
import { afterPaint } from "./afterPaint";
import { markOpen } from "./openMarks";
import { isImagePath, isPdfPath, samePath } from "./paths";

let launch: Promise<string[]> | null = null;
const opening: { path: string; doc: Promise<Doc> }[] = [];

/** Whether the start opens files named at launch: known synchronously, before the first render. */
export function launchOpensFiles(): boolean {
  return launchFilesWaiting().some((p) => isPdfPath(p) || isImagePath(p));
}

function startLaunchOpen(path: string): void {
  const doc = openPdfPath(path);
  // Its failure is reported by whoever takes it over.
  doc.catch(() => {});
  opening.push({ path, doc });
}

/**
 * The launch files, taken once; the PDFs the host said were waiting start
 * opening at once, any others it hands out once they are answered.
 */
export function launchFiles(): Promise<string[]> {
  if (!launch) {
    markOpen("launch files asked");
    const ask = getLaunchFiles().catch(() => [] as string[]);
    const started = launchFilesWaiting().filter(isPdfPath);
    started.forEach(startLaunchOpen);
    launch = ask.then((paths) => {
      markOpen("launch files answered");
      const unmatched = [...started];
      for (const path of paths.filter(isPdfPath)) {
        const at = unmatched.findIndex((p) => samePath(p, path));
        if (at >= 0) unmatched.splice(at, 1);
        else startLaunchOpen(path);
      }
      return paths;
    });
  }
  return launch;
}

/**
 * Opens the PDF at `path`, the host reading it while the loader's chunk
 * loads; the page it opens on starts drawing ahead of the viewer.
 */
export function openPdfPath(path: string): Promise<Doc> {
  markOpen("file read asked");
  // Asked first, so the state is never of a file newer than the bytes.
  const state = fileState(path);
  state.catch(() => {});
  const read = readFileBytes(path);
  read.then(() => markOpen("file read"), () => {});
  // Only a head start: a document that never loads leaves it unused, and one that fails costs nothing.
  const ahead = import("./renderer/drawingAhead");
  ahead.catch(() => {});
  return import("./loader").then(async ({ openPdfDoc }) => {
    markOpen("loader chunk loaded");
    const doc = await openPdfDoc(path, read, state);
    // The renderer parses the page it opens on while the editor builds its frame.
    ahead.then(({ drawFirstPageAhead }) => drawFirstPageAhead(doc)).catch(() => {});
    return doc;
  });
}

/** The launch's load of `path`, once; later calls (and other paths) get undefined. */
export function takeLaunchOpen(path: string): Promise<Doc> | undefined {
  const at = opening.findIndex((o) => samePath(o.path, path));
  if (at < 0) return undefined;
  return opening.splice(at, 1)[0]!.doc;
}

/** Frees the launch loads nobody took over (a start that opened none of them). */
export function dropLaunchOpens(): void {
  for (const { doc } of opening.splice(0)) {
    void doc.then(destroySession, () => {});
  }
}

// ---- files handed over by later launches ---------------------------------------------
// The host keeps them until they are taken: an event sent while the window
// started or the page reloaded reached no one. The event only says that files
// wait; they are taken once listening has begun, and again at each event, so
// none is lost and none opens twice. They wait here for the frame.

let laterListening: Promise<unknown> | null = null;
let laterHandler: ((paths: string[]) => void) | null = null;
const laterWaiting: string[][] = [];
let laterTaking: Promise<void> = Promise.resolve();

function takeLater(): void {
  // One take at a time, so the files keep the order they came in.
  laterTaking = laterTaking.then(async () => {
    let paths: string[];
    try {
      paths = await takeLaterFiles();
    } catch {
      return;
    }
    if (!Array.isArray(paths) || paths.length === 0) return;
    if (laterHandler) laterHandler(paths);
    else laterWaiting.push(paths);
  });
}

/** Starts listening for files from later launches, once. */
export function listenLaterFiles(): void {
  laterListening ??= listen<string[]>("open-files", takeLater)
    .then(takeLater)
    .catch(() => {});
}

/** Hands `handler` the files of later launches, those that came before it first; returns the stop. */
export function onLaterFiles(handler: (paths: string[]) => void): () => void {
  listenLaterFiles();
  laterHandler = handler;
  for (const paths of laterWaiting.splice(0)) handler(paths);
  return () => {
    if (laterHandler === handler) laterHandler = null;
  };
}

// ---- work that waits for the start's first picture ------------------------------------

// A start whose picture never comes (a page that can't be drawn, a document
// left waiting for its password) lets the waiting work run after this long.
export const startupWaitCapMs = 4000;

let releaseStartup!: () => void;
let released = false;
const startupOpen = new Promise<void>((resolve) => {
  releaseStartup = () => {
    released = true;
    resolve();
  };
});
let capTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * Runs `work` once the start has shown its first picture, or has nothing to
 * show; at once where no start is under way (launch files never asked for).
 */
export function afterStartupOpen(work: () => void): void {
  if (launch === null || released) {
    work();
    return;
  }
  void startupOpen.then(work);
  capTimer ??= setTimeout(releaseStartup, startupWaitCapMs);
}

/** The same as a promise, for code that awaits. */
export function startupOpenDone(): Promise<void> {
  return new Promise((resolve) => afterStartupOpen(resolve));
}

/** The start opens nothing, or gave up: the waiting work goes. */
export function startupOpenSettled(): void {
  releaseStartup();
}

let drawn = false;

/** A page's picture was just drawn: once it is painted, the waiting work goes. */
export function pictureDrawn(): void {
  if (drawn) return;
  drawn = true;
  afterPaint(() => {
    markOpen("picture painted");
    releaseStartup();
  });
}

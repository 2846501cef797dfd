// Under WebDriver only (navigator.webdriver), the end-to-end tests reach the
// document core through `window.__vnoCore`: the same loader, decoders and
// worker client the screens use, in the real webview with the real assets.
// Nothing here exists for a user's session.

import { destroySession, getPageProxy, loadSource, openPdfDoc, pageSizesKnown, plainSourceBytes, readAsPdfBytes } from "./loader";
import { errorText, readFileBytes } from "./host";
import { toImageAsset } from "./images";
import { countPages, isEncrypted } from "./exportClient";
import { pdfjsLib } from "./pdfjs";

async function openSummary(path: string) {
  const doc = await openPdfDoc(path);
  try {
    const source = Object.values(doc.sources)[0];
    const page = await getPageProxy(source.pdf, 0);
    const content = await page.getTextContent();
    const text = content.items.map((item) => ("str" in item ? item.str : "")).join("");
    // Drawing proves the renderer's worker, fonts and decoders all answered.
    const viewport = page.getViewport({ scale: 0.5 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, viewport }).promise;
    // The fonts the page drew with, as the renderer's worker translated them:
    // a composite font whose CMap couldn't be fetched has no `cMap`.
    const ops = await page.getOperatorList();
    const fonts: { name: string; composite: boolean; cMap: boolean }[] = [];
    ops.fnArray.forEach((fn, i) => {
      if (fn !== pdfjsLib.OPS.setFont) return;
      const id = String((ops.argsArray[i] as unknown[])[0]);
      if (!page.commonObjs.has(id)) return;
      const font = page.commonObjs.get(id) as { name?: string; composite?: boolean; cMap?: unknown };
      fonts.push({ name: String(font.name ?? ""), composite: !!font.composite, cMap: !!font.cMap });
    });
    // pdf.js falls back to running its worker code on the page (and leaves
    // `pdfjsWorker` behind) when the worker module can't be started.
    const inPageWorker = "pdfjsWorker" in globalThis;
    await pageSizesKnown(source);
    return {
      title: doc.title,
      pageCount: source.pageCount,
      sizes: source.sizes,
      hasForms: source.hasForms,
      text,
      fonts,
      inPageWorker,
    };
  } finally {
    destroySession(doc);
  }
}

async function imageSummary(path: string) {
  const asset = await toImageAsset(await readFileBytes(path));
  return { mime: asset.mime, w: asset.w, h: asset.h, head: Array.from(asset.bytes.slice(0, 4)) };
}

async function imagePageSummary(path: string) {
  const source = await loadSource(await readAsPdfBytes(path), path);
  try {
    return { pageCount: source.pageCount, sizes: source.sizes };
  } finally {
    void source.pdf.destroy();
  }
}

// An encrypted file's bytes made plain: the build worker tells encryption,
// the host's qpdf removes it.
async function plainSummary(path: string) {
  const doc = await openPdfDoc(path);
  try {
    const source = Object.values(doc.sources)[0];
    const plain = await plainSourceBytes(source);
    return {
      wasEncrypted: await isEncrypted(source.bytes),
      plainEncrypted: await isEncrypted(plain),
      plainPages: await countPages(plain, source.name),
      password: source.password ?? null,
    };
  } finally {
    destroySession(doc);
  }
}

// Settles as a plain record so WebDriver can carry the outcome either way.
type Settled<T> = { ok: true; value: T } | { ok: false; error: string; name: string; stack?: string };

function settle<T>(p: Promise<T>): Promise<Settled<T>> {
  return p.then(
    (value) => ({ ok: true as const, value }),
    (e: unknown) => ({
      ok: false as const,
      error: errorText(e),
      name: e instanceof Error ? e.name : typeof e,
      stack: e instanceof Error ? e.stack : undefined,
    }),
  );
}

declare global {
  interface Window {
    __vnoCore?: Record<string, (...args: never[]) => unknown>;
  }
}

export function installAutomationProbe(): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  window.__vnoCore = {
    openSummary: (path: string) => settle(openSummary(path)),
    imageSummary: (path: string) => settle(imageSummary(path)),
    imagePageSummary: (path: string) => settle(imagePageSummary(path)),
    plainSummary: (path: string) => settle(plainSummary(path)),
    countPages: (path: string) => settle(readFileBytes(path).then((b) => countPages(b, path))),
  };
}

// The probes behind `window.__vnoCore` (see automationProbe.ts), loaded with
// the first call so the probe costs the frame's start nothing.

import { destroySession, getPageProxy, loadSource, openPdfDoc, pageSizesKnown, plainSourceBytes, readAsPdfBytes } from "./loader";
import { readFileBytes, readPageBoxes } from "./host";
import { toImageAsset } from "./imageFiles";
import { countPages, isEncrypted } from "./saving/exportClient";
import { defaultLayers, pdfjsLib } from "./renderer/pdfjs";

export async function openSummary(path: string) {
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
    await page.render({ canvas, viewport, optionalContentConfigPromise: defaultLayers(source.pdf) }).promise;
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

// The page sizes a document opens with (the host's reading, once known),
// beside the host's boxes and the renderer's own reading of every page.
export async function pageBoxesSummary(path: string) {
  const doc = await openPdfDoc(path);
  try {
    const source = Object.values(doc.sources)[0];
    await pageSizesKnown(source);
    const opened = source.sizes.map((s) => ({ ...s }));
    const host = (await readPageBoxes(path)).boxes;
    const renderer: number[][] = [];
    for (let i = 0; i < source.pageCount; i++) {
      const page = await getPageProxy(source.pdf, i);
      renderer.push([...page.view, page.rotate]);
    }
    return { opened, host, renderer };
  } finally {
    destroySession(doc);
  }
}

export async function imageSummary(path: string) {
  const asset = await toImageAsset(await readFileBytes(path));
  return { mime: asset.mime, w: asset.w, h: asset.h, head: Array.from(asset.bytes.slice(0, 4)) };
}

export async function imagePageSummary(path: string) {
  const source = await loadSource(await readAsPdfBytes(path), path);
  try {
    return { pageCount: source.pageCount, sizes: source.sizes };
  } finally {
    void source.pdf.destroy();
  }
}

// An encrypted file's bytes made plain: the build worker tells encryption,
// the host's qpdf removes it.
export async function plainSummary(path: string) {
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

export function countPagesOf(path: string) {
  return readFileBytes(path).then((b) => countPages(b, path));
}

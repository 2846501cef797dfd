// Reading built PDFs back for the worker tests: pdf.js (the legacy build,
// the one Node can run), pdf-lib's object model, and `qpdf --check`.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import {
  decodePDFRawStream,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFRawStream,
  PDFRef,
  PDFStream,
  PDFContentStream,
} from "pdf-lib";

const here = fileURLToPath(new URL(".", import.meta.url));

/** A TrueType file of one of the served families, from its font package. */
export function fontFile(packagePath: string): Uint8Array {
  return new Uint8Array(readFileSync(join(here, "../../node_modules/@expo-google-fonts", packagePath)));
}

export interface TextItem {
  str: string;
  x: number;
  y: number;
  width: number;
  fontName: string;
}

export interface PageText {
  items: TextItem[];
  text: string;
  view: number[];
  rotate: number;
}

export async function readText(bytes: Uint8Array): Promise<PageText[]> {
  const task = pdfjs.getDocument({ data: bytes.slice(), useSystemFonts: false, verbosity: 0 });
  const doc = await task.promise;
  try {
    const pages: PageText[] = [];
    for (let i = 1; i <= doc.numPages; i++) {
      const page = await doc.getPage(i);
      const content = await page.getTextContent();
      const items: TextItem[] = [];
      for (const it of content.items) {
        if (!("str" in it)) continue;
        items.push({ str: it.str, x: it.transform[4], y: it.transform[5], width: it.width, fontName: it.fontName });
      }
      pages.push({ items, text: items.map((t) => t.str).join(""), view: [...page.view], rotate: page.rotate });
    }
    return pages;
  } finally {
    await doc.destroy();
  }
}

export interface QpdfResult {
  code: number;
  output: string;
}

export function qpdfCheck(bytes: Uint8Array, password?: string): QpdfResult {
  const dir = mkdtempSync(join(tmpdir(), "vno-worker-"));
  try {
    const file = join(dir, "out.pdf");
    writeFileSync(file, bytes);
    try {
      const output = execFileSync("qpdf", [...(password === undefined ? [] : [`--password=${password}`]), "--check", file], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
      return { code: 0, output };
    } catch (err) {
      const e = err as { status?: number; stdout?: string; stderr?: string };
      return { code: e.status ?? -1, output: `${e.stdout ?? ""}${e.stderr ?? ""}` };
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function latin1(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 4096) s += String.fromCharCode(...bytes.subarray(i, i + 4096));
  return s;
}

export function streamText(stream: PDFStream): string {
  if (stream instanceof PDFContentStream) return latin1(stream.getUnencodedContents());
  if (stream instanceof PDFRawStream) {
    try {
      return latin1(decodePDFRawStream(stream).decode());
    } catch {
      return latin1(stream.getContents());
    }
  }
  return latin1(stream.getContents());
}

/** The page's content streams, decoded and joined. */
export function pageContent(doc: PDFDocument, index: number): string {
  const page = doc.getPage(index);
  const contents = page.node.get(PDFName.of("Contents"));
  const ctx = doc.context;
  const refs: unknown[] = [];
  const v = contents instanceof PDFRef ? ctx.lookup(contents) : contents;
  if (v instanceof PDFArray) for (let i = 0; i < v.size(); i++) refs.push(ctx.lookup(v.get(i)));
  else refs.push(v);
  return refs
    .filter((s): s is PDFStream => s instanceof PDFStream)
    .map(streamText)
    .join("\n");
}

/** Every object of the file as text, streams decoded. */
export function everyObjectText(doc: PDFDocument): string[] {
  const out: string[] = [];
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (obj instanceof PDFStream) out.push(obj.dict.toString() + "\n" + streamText(obj));
    else out.push(obj.toString());
  }
  return out;
}

export function hexOf(text: string): string {
  return [...text].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
}

/** Whether the text appears in any object, as written, in hex or in a font's glyph names. */
export function fileMentions(doc: PDFDocument, text: string): boolean {
  const hex = hexOf(text);
  return everyObjectText(doc).some((s) => s.includes(text) || s.toLowerCase().includes(hex));
}

export function loadBack(bytes: Uint8Array): Promise<PDFDocument> {
  return PDFDocument.load(bytes, { updateMetadata: false });
}

export function dictGet(doc: PDFDocument, dict: PDFDict, key: string) {
  const v = dict.get(PDFName.of(key));
  return v instanceof PDFRef ? doc.context.lookup(v) : v;
}

export interface Op {
  op: string;
  /** Numeric operands; names and strings appear as text. */
  args: (number | string)[];
}

/** A content stream as its operators, in order. Good enough for what the writer emits. */
export function parseOps(content: string): Op[] {
  const ops: Op[] = [];
  let args: (number | string)[] = [];
  const re = /\s*(\((?:\\.|[^\\)])*\)|<[0-9a-fA-F\s]*>|\[|\]|\/[^\s/\[\]()<>]+|[^\s/\[\]()<>]+)/gy;
  let m: RegExpExecArray | null;
  while ((m = re.exec(content)) !== null) {
    const t = m[1]!;
    if (t === "[" || t === "]") continue;
    if (/^-?(\d+\.?\d*|\.\d+)(e-?\d+)?$/.test(t)) args.push(Number(t));
    else if (t.startsWith("/") || t.startsWith("(") || t.startsWith("<")) args.push(t);
    else {
      ops.push({ op: t, args });
      args = [];
    }
    if (re.lastIndex >= content.length) break;
  }
  return ops;
}

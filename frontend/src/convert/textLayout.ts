// Rebuilding readable text from the renderer's positioned text items: lines
// in reading order, the plain-text layout of pages, and paragraphs with
// headings for the Word conversion. Pure: no DOM, no renderer, so the page,
// batch runs and Node tests share it.
//
// Positions are those of the page's viewport at scale 1: PDF points, origin
// at the top-left of the visible page, y growing downwards.
import { multiplyMatrix, type Matrix as Affine } from "../model/geometry";
import type { ParagraphRun } from "./docxPackage";

/** [a, b, c, d, e, f] in the PDF convention, as the renderer hands them over. */
export type Matrix = readonly number[];

const affine = (m: Matrix): Affine => [m[0] ?? 1, m[1] ?? 0, m[2] ?? 0, m[3] ?? 1, m[4] ?? 0, m[5] ?? 0];

/** m · n: n applied first, then m (the renderer's own convention). */
export function transformProduct(m: Matrix, n: Matrix): Affine {
  return multiplyMatrix(affine(n), affine(m));
}

/** What the conversions read of one entry of the renderer's text content. */
export interface TextContentItem {
  str?: unknown;
  transform?: unknown;
  width?: number;
  height?: number;
  fontName?: string;
  hasEOL?: boolean;
}

export interface PlacedText {
  str: string;
  x: number;
  right: number;
  y: number;
  size: number;
  font: string;
  eol: boolean;
}

export interface ReadingLine {
  text: string;
  x: number;
  right: number;
  y: number;
  size: number;
  bold: boolean;
  italic: boolean;
}

export type FontStyles = ReadonlyMap<string, { bold: boolean; italic: boolean }>;

export interface DocxParagraph {
  runs: ParagraphRun[];
  top: number;
  size: number;
  heading: boolean;
}

const noStyles: FontStyles = new Map();

function isMatrix(value: unknown): value is Matrix {
  return Array.isArray(value) && value.length >= 6 && value.every((v) => typeof v === "number");
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function placeTextItems(items: readonly TextContentItem[], viewportTransform: Matrix): PlacedText[] {
  const placed: PlacedText[] = [];
  for (const item of items) {
    // Marked-content entries carry no text; they aren't text items.
    if (typeof item.str !== "string" || !isMatrix(item.transform)) continue;
    const eol = item.hasEOL === true;
    if (item.str === "" && !eol) continue;
    const m = transformProduct(viewportTransform, item.transform);
    const scale = Math.hypot(m[2], m[3]);
    const size = scale > 0 ? scale : num(item.height) > 0 ? num(item.height) : 10;
    placed.push({
      str: item.str,
      x: m[4],
      y: m[5],
      right: m[4] + Math.max(0, num(item.width)),
      size,
      font: typeof item.fontName === "string" ? item.fontName : "",
      eol,
    });
  }
  return placed;
}

const halfPoint = (size: number) => Math.round(size * 2) / 2;

export function buildLine(group: readonly PlacedText[], fontStyles: FontStyles = noStyles): ReadingLine | null {
  // A stable sort, so items that start at the same x keep their content order.
  const items = group.filter((it) => it.str !== "").sort((a, b) => a.x - b.x);
  if (items.length === 0) return null;

  let text = "";
  let furthest = -Infinity;
  let total = 0;
  let boldCount = 0;
  let italicCount = 0;
  const sizeTally = new Map<number, number>();
  let ySum = 0;
  items.forEach((item, i) => {
    if (i > 0) {
      const gap = item.x - furthest;
      if (gap > 3 * item.size) {
        text = text.replace(/ +$/, "") + "\t";
      } else if (gap > 0.15 * item.size && !/\s$/.test(text) && !/^\s/.test(item.str)) {
        text += " ";
      }
    }
    text += item.str;
    furthest = Math.max(furthest, item.right);
    ySum += item.y;

    const n = item.str.trim().length;
    total += n;
    const key = halfPoint(item.size);
    sizeTally.set(key, (sizeTally.get(key) ?? 0) + n);
    const style = fontStyles.get(item.font);
    if (style?.bold) boldCount += n;
    if (style?.italic) italicCount += n;
  });

  text = text.replace(/\s+$/, "").replace(/^ +/, "");
  if (text === "") return null;

  // Tally order is left to right, and only a strictly larger count replaces
  // the leader, so the size met first wins a tie.
  let size = halfPoint(items[0]!.size);
  let best = -1;
  for (const [s, count] of sizeTally) {
    if (count > best) {
      best = count;
      size = s;
    }
  }
  return {
    text,
    x: items[0]!.x,
    right: furthest,
    y: ySum / items.length,
    size,
    bold: total > 0 && 2 * boldCount > total,
    italic: total > 0 && 2 * italicCount > total,
  };
}

/** Lines from items in the order given: a line breaks where the baseline moves, x runs back or an item ended a line. */
export function groupLines(items: readonly PlacedText[], fontStyles: FontStyles = noStyles): ReadingLine[] {
  const lines: ReadingLine[] = [];
  let group: PlacedText[] = [];
  let baseline = 0;
  let largest = 0;
  let right = 0;
  let ended = false;
  const close = () => {
    const line = buildLine(group, fontStyles);
    if (line) lines.push(line);
  };
  for (const item of items) {
    if (item.str === "") {
      if (item.eol) ended = true;
      continue;
    }
    const s = Math.max(largest, item.size);
    if (group.length > 0 && !ended && Math.abs(item.y - baseline) < 0.5 * s && item.x > right - s) {
      largest = s;
      right = Math.max(right, item.right);
    } else {
      if (group.length > 0) close();
      group = [];
      baseline = item.y;
      largest = item.size;
      right = item.right;
    }
    group.push(item);
    ended = item.eol;
  }
  if (group.length > 0) close();
  return lines;
}

export function readingOrder(
  items: readonly TextContentItem[],
  viewportTransform: Matrix,
  fontStyles: FontStyles = noStyles,
): ReadingLine[] {
  const placed = placeTextItems(items, viewportTransform);
  const lines = groupLines(placed, fontStyles);

  let jumps = 0;
  for (let i = 1; i < lines.length; i++) {
    if (lines[i]!.y < lines[i - 1]!.y - 2 * lines[i]!.size) jumps++;
  }
  // Columns written one after another jump up once per column; content that
  // keeps jumping back up was written in no reading order at all.
  if (lines.length < 4 || jumps <= Math.max(2, 0.2 * lines.length)) return lines;

  const sorted = [...placed].sort((a, b) => a.y - b.y || a.x - b.x);
  const rows: PlacedText[][] = [];
  for (const item of sorted) {
    const row = rows[rows.length - 1];
    const first = row?.[0];
    if (row && first && Math.abs(item.y - first.y) < 0.5 * Math.max(item.size, first.size)) row.push(item);
    else rows.push([item]);
  }
  const rebuilt: ReadingLine[] = [];
  for (const row of rows) {
    row.sort((a, b) => a.x - b.x);
    rebuilt.push(...groupLines(row.map((it) => ({ ...it, eol: false })), fontStyles));
  }
  return rebuilt;
}

/** One page's text: an empty line where the next line lies clearly lower than line spacing. */
export function pageText(lines: readonly ReadingLine[]): string {
  let text = "";
  lines.forEach((line, i) => {
    if (i > 0) {
      const prev = lines[i - 1]!;
      text += line.y - prev.y > 1.75 * Math.max(line.size, prev.size) ? "\n\n" : "\n";
    }
    text += line.text;
  });
  return text;
}

/** Page texts in output order: one page alone, or numbered sections counted from 1. */
export function joinPageTexts(texts: readonly string[]): string {
  if (texts.length === 1) return texts[0]!;
  return texts.map((text, i) => `-------- Page ${i + 1} --------\n\n${text}`.trimEnd()).join("\n\n\n");
}

/** The text file's layout: one final line break, every line break as CR LF. */
export function finishText(text: string): string {
  return `${text.trimEnd()}\n`.replace(/\r?\n/g, "\r\n");
}

/** The size most of a page's characters are set in, the yardstick for headings. */
export function bodyTextSize(lines: readonly ReadingLine[]): number {
  if (lines.length === 0) return 11;
  const weighted = lines
    .map((line) => ({ size: line.size, count: Math.min(200, Math.max(1, line.text.length)) }))
    .sort((a, b) => a.size - b.size);
  const total = weighted.reduce((sum, w) => sum + w.count, 0);
  let index = Math.floor(total / 2);
  for (const w of weighted) {
    if (index < w.count) return w.size;
    index -= w.count;
  }
  return weighted[weighted.length - 1]!.size;
}

const listMarker = /^(?:[•·▪◦‣○■□►*\-–—]|\(?[0-9]{1,3}[.)]|\(?[A-Za-z][.)])\s/u;

export function isListItemStart(text: string): boolean {
  return listMarker.test(text);
}

const sentenceEnd = /[.!?:]["'”’)\]]?$/u;

export function groupParagraphs(lines: readonly ReadingLine[], bodySize: number = bodyTextSize(lines)): DocxParagraph[] {
  const textRight = lines.reduce((max, line) => Math.max(max, line.right), 0);
  const paragraphs: DocxParagraph[] = [];
  lines.forEach((line, i) => {
    const prev = i > 0 ? lines[i - 1]! : null;
    const current = paragraphs[paragraphs.length - 1];
    if (prev && current && !startsParagraph(line, prev, textRight)) {
      const last = current.runs[current.runs.length - 1]!;
      // A word broken at the line's end joins up again; a hyphen before a
      // capital (Jean-Paul) is part of the word and stays.
      if (/[A-Za-z]-$/.test(last.text) && /^[a-z]/.test(line.text)) last.text = last.text.slice(0, -1);
      else last.text += " ";
      if (last.size === line.size && last.bold === line.bold && last.italic === line.italic) last.text += line.text;
      else current.runs.push({ text: line.text, size: line.size, bold: line.bold, italic: line.italic });
      return;
    }
    paragraphs.push({
      runs: [{ text: line.text, size: line.size, bold: line.bold, italic: line.italic }],
      top: line.y - line.size,
      size: line.size,
      heading: line.size >= 1.25 * bodySize && line.text.length < 200,
    });
  });
  return paragraphs;
}

function startsParagraph(line: ReadingLine, prev: ReadingLine, textRight: number): boolean {
  const s = Math.max(line.size, prev.size);
  const gap = line.y - prev.y;
  return (
    gap <= 0 ||
    gap > 1.75 * s ||
    Math.abs(line.size - prev.size) > 0.15 * prev.size ||
    line.bold !== prev.bold ||
    isListItemStart(line.text) ||
    (sentenceEnd.test(prev.text) && prev.right < textRight - 4 * s) ||
    Math.abs(line.x - prev.x) > 3 * s
  );
}

// Lines, reading order, page texts and paragraphs rebuilt from synthetic
// text items, where every position is known.
import { describe, expect, it } from "vitest";

import {
  bodyTextSize,
  buildLine,
  finishText,
  groupLines,
  groupParagraphs,
  isListItemStart,
  joinPageTexts,
  transformProduct,
  pageText,
  placeTextItems,
  readingOrder,
  type PlacedText,
  type ReadingLine,
  type TextContentItem,
} from "../src/convert/textLayout";

// A placed item; `right` defaults to x plus 5 points per character.
function placed(str: string, x: number, y: number, more: Partial<PlacedText> = {}): PlacedText {
  return { str, x, y, right: x + 5 * str.length, size: 10, font: "f1", eol: false, ...more };
}

// A line as groupParagraphs sees it: 10-point text, 5 points per character.
function line(text: string, y: number, more: Partial<ReadingLine> = {}): ReadingLine {
  return { text, x: 50, right: 50 + 5 * text.length, y, size: 10, bold: false, italic: false, ...more };
}

const pageHeight = 800;
// The viewport of an upright page at scale 1: y flipped, origin at the top.
const viewport = [1, 0, 0, -1, 0, pageHeight];

// A renderer text item whose baseline lies `top` points below the top edge.
function rendererItem(str: string, x: number, top: number, size = 10, more: Partial<TextContentItem> = {}): TextContentItem {
  return { str, transform: [size, 0, 0, size, x, pageHeight - top], width: 5 * str.length, height: size, fontName: "f1", hasEOL: false, ...more };
}

describe("placing text items", () => {
  it("multiplies matrices with the right-hand one applied first", () => {
    // Scale by 2, then move by (10, 20): the point (1, 1) lands on (12, 22).
    const m = transformProduct([1, 0, 0, 1, 10, 20], [2, 0, 0, 2, 0, 0]);
    expect(m).toEqual([2, 0, 0, 2, 10, 20]);
    expect(transformProduct([2, 0, 0, 2, 0, 0], [1, 0, 0, 1, 10, 20])).toEqual([2, 0, 0, 2, 20, 40]);
  });

  it("puts baselines in page space, sizes from the matrix and skips what isn't text", () => {
    const items: TextContentItem[] = [
      rendererItem("Title", 72, 100, 24),
      { type: "beginMarkedContent" } as TextContentItem,
      rendererItem("", 0, 0, 10),
      rendererItem("", 0, 0, 10, { hasEOL: true }),
      { str: "no matrix", width: 10 },
      { str: "flat", transform: [0, 0, 0, 0, 5, 700], width: -4, height: 7 },
      { str: "nothing", transform: [0, 0, 0, 0, 5, 700], width: 3 },
    ];
    const got = placeTextItems(items, viewport);
    expect(got.map((p) => [p.str, p.x, p.y, p.size, p.right, p.eol])).toEqual([
      ["Title", 72, 100, 24, 97, false],
      ["", 0, 0, 10, 0, true],
      ["flat", 5, 100, 7, 5, false],
      ["nothing", 5, 100, 10, 8, false],
    ]);
  });
});

describe("buildLine", () => {
  it.each([
    // [case, items, expected text]
    ["a wide gap becomes one tab and drops trailing spaces", [placed("Name  ", 0, 100), placed("Value", 70, 100)], "Name\tValue"],
    ["a narrow gap becomes one space", [placed("Hello", 0, 100), placed("world", 27, 100)], "Hello world"],
    ["touching items join", [placed("Hel", 0, 100), placed("lo", 16, 100)], "Hello"],
    ["no space is added after white space", [placed("Hello ", 0, 100), placed("world", 40, 100)], "Hello world"],
    ["no space is added before white space", [placed("Hello", 0, 100), placed(" world", 27, 100)], "Hello world"],
    ["items are put in x order", [placed("world", 27, 100), placed("Hello", 0, 100)], "Hello world"],
    ["leading spaces and trailing white space go", [placed("  Hi", 0, 100), placed("there \t", 40, 100)], "Hi there"],
  ])("%s", (_name, items, text) => {
    expect(buildLine(items as PlacedText[])!.text).toBe(text);
  });

  it("keeps the content order of items that start at the same x", () => {
    const line = buildLine([placed("first", 10, 100, { right: 10 }), placed("second", 10, 100)]);
    expect(line!.text).toBe("firstsecond");
  });

  it("gives no line for nothing or only white space", () => {
    expect(buildLine([])).toBeNull();
    expect(buildLine([placed("", 0, 100, { eol: true })])).toBeNull();
    expect(buildLine([placed("  ", 0, 100), placed("\t", 40, 100)])).toBeNull();
  });

  it("measures the line: leftmost x, furthest right edge, mean baseline", () => {
    const got = buildLine([placed("abc", 40, 101, { right: 200 }), placed("de", 10, 99), placed("f", 300, 100, { right: 150 })]);
    expect(got).toMatchObject({ x: 10, right: 200, y: 100 });
  });

  it("takes the size most characters are set in, the first one met on a tie", () => {
    const sizes = (items: PlacedText[]) => buildLine(items)!.size;
    expect(sizes([placed("ab", 0, 100, { size: 9.8 }), placed("cdef", 20, 100, { size: 12.2 })])).toBe(12);
    expect(sizes([placed("abc", 0, 100, { size: 14 }), placed("def", 20, 100, { size: 10 })])).toBe(14);
    expect(sizes([placed("def", 20, 100, { size: 10 }), placed("abc", 0, 100, { size: 14 })])).toBe(14);
    // Surrounding spaces don't count as characters set in a size.
    expect(sizes([placed("x", 0, 100, { size: 8 }), placed("          y", 10, 100, { size: 20 })])).toBe(8);
  });

  it("is bold or italic when more than half of its characters are", () => {
    const styles = new Map([
      ["b", { bold: true, italic: false }],
      ["i", { bold: false, italic: true }],
    ]);
    const style = (items: PlacedText[]) => {
      const l = buildLine(items, styles)!;
      return [l.bold, l.italic];
    };
    expect(style([placed("Bold", 0, 100, { font: "b" }), placed("ok", 30, 100)])).toEqual([true, false]);
    expect(style([placed("ab", 0, 100, { font: "b" }), placed("cd", 30, 100, { font: "i" })])).toEqual([false, false]);
    expect(style([placed("a", 0, 100, { font: "b" }), placed("cdef", 30, 100, { font: "i" })])).toEqual([false, true]);
    expect(buildLine([placed("Bold", 0, 100, { font: "b" })])).toMatchObject({ bold: false, italic: false });
  });
});

describe("groupLines", () => {
  const texts = (items: PlacedText[]) => groupLines(items).map((l) => l.text);

  it("joins items on one baseline and breaks where the baseline moves", () => {
    expect(texts([placed("one", 0, 100), placed("two", 20, 102), placed("three", 0, 114), placed("four", 30, 114)])).toEqual([
      "one two",
      "three four",
    ]);
  });

  it("keeps a small raised item on its line and judges by the larger size", () => {
    // 4 points above a 10-point baseline is less than half of 10.
    expect(texts([placed("x", 0, 100), placed("2", 5.5, 96, { size: 6 }), placed("y", 12, 100)])).toEqual(["x2y"]);
  });

  it("starts a new line when x runs back or an item ended the line", () => {
    expect(texts([placed("left", 200, 100), placed("back", 0, 100)])).toEqual(["left", "back"]);
    expect(texts([placed("a", 0, 100, { eol: true }), placed("b", 10, 100)])).toEqual(["a", "b"]);
    // An empty item that ends a line breaks it too; one that doesn't is ignored.
    expect(texts([placed("a", 0, 100), placed("", 6, 100, { eol: true }), placed("b", 10, 100)])).toEqual(["a", "b"]);
    expect(texts([placed("a", 0, 100), placed("", 5, 100), placed("b", 6, 100)])).toEqual(["ab"]);
  });

  it("drops groups that hold only white space", () => {
    expect(texts([placed("   ", 0, 50), placed("text", 0, 100)])).toEqual(["text"]);
  });
});

describe("readingOrder", () => {
  // Two columns of `rows` lines each, 14 points apart, with the content
  // listing the left column first, then the right one.
  function columns(rows: number): TextContentItem[] {
    const items: TextContentItem[] = [];
    for (let r = 0; r < rows; r++) items.push(rendererItem(`left ${r}`, 50, 100 + 14 * r, 10, { hasEOL: true }));
    for (let r = 0; r < rows; r++) items.push(rendererItem(`right ${r}`, 320, 100 + 14 * r, 10, { hasEOL: true }));
    return items;
  }

  it("keeps a two-column page in its content order", () => {
    const lines = readingOrder(columns(5), viewport);
    expect(lines.map((l) => l.text)).toEqual([0, 1, 2, 3, 4].map((r) => `left ${r}`).concat([0, 1, 2, 3, 4].map((r) => `right ${r}`)));
    expect(lines[0]).toMatchObject({ x: 50, y: 100, size: 10 });
  });

  it("rebuilds a page whose content keeps jumping back up, top to bottom and left to right", () => {
    // Bottom row first, then upwards: every line jumps up 40 points.
    const items = [4, 3, 2, 1, 0].flatMap((r) => [
      rendererItem(`b${r}`, 320, 100 + 40 * r, 10, { hasEOL: true }),
      rendererItem(`a${r}`, 50, 100 + 40 * r, 10, { hasEOL: true }),
    ]);
    expect(readingOrder(items, viewport).map((l) => l.text)).toEqual(["a0\tb0", "a1\tb1", "a2\tb2", "a3\tb3", "a4\tb4"]);
  });

  it("lets content order stand with few lines or few jumps", () => {
    const up = (n: number) => Array.from({ length: n }, (_, i) => rendererItem(`l${i}`, 50, 500 - 40 * i, 10, { hasEOL: true }));
    // Three lines, each jumping up: too few to judge.
    expect(readingOrder(up(3), viewport).map((l) => l.text)).toEqual(["l0", "l1", "l2"]);
    // Ten lines with two jumps: at most max(2, a fifth of the lines).
    const ten = [...columns(4), rendererItem("third", 500, 100, 10, { hasEOL: true }), rendererItem("end", 500, 114, 10)];
    expect(readingOrder(ten, viewport)).toHaveLength(10);
    expect(readingOrder(ten, viewport)[8]!.text).toBe("third");
  });
});

describe("plain text of pages", () => {
  it("separates lines with a line feed and paragraphs with an empty line", () => {
    expect(pageText([line("one", 100), line("two", 112), line("after a gap", 140), line("big", 180, { size: 30 })])).toBe(
      "one\ntwo\n\nafter a gap\nbig",
    );
    expect(pageText([])).toBe("");
  });

  it("gives one page alone and several as numbered sections", () => {
    expect(joinPageTexts(["only page"])).toBe("only page");
    expect(joinPageTexts(["first\n", "", "third"])).toBe(
      "-------- Page 1 --------\n\nfirst\n\n\n-------- Page 2 --------\n\n\n-------- Page 3 --------\n\nthird",
    );
  });

  it("ends with one line break and writes every break as CR LF", () => {
    expect(finishText("a\nb\r\nc\n\n  \n")).toBe("a\r\nb\r\nc\r\n");
    // A page with no text at all still makes a file of one line break.
    expect(finishText(joinPageTexts([""]))).toBe("\r\n");
  });
});

describe("body size and list markers", () => {
  it("takes the size of the middle character, each line counting at most 200", () => {
    expect(bodyTextSize([])).toBe(11);
    expect(bodyTextSize([line("Big title", 50, { size: 24 }), line("body text of the page", 100), line("more body", 112)])).toBe(10);
    // Counted in full, the 1000-character line would outweigh the other two.
    expect(
      bodyTextSize([line("x".repeat(1000), 50, { size: 12 }), line("y".repeat(150), 100, { size: 8 }), line("z".repeat(150), 112, { size: 8 })]),
    ).toBe(8);
    // An empty text still counts once.
    expect(bodyTextSize([line("", 50, { size: 9 })])).toBe(9);
  });

  it.each([
    ["• bullet", true],
    ["◦ ring", true],
    ["- dash", true],
    ["— em dash", true],
    ["* star", true],
    ["1. first", true],
    ["(12) twelfth", true],
    ["123) third", true],
    ["a) letter", true],
    ["(B). no", false],
    ["1234. too many digits", false],
    ["1.5 million", false],
    ["-dash without space", false],
    ["ab) two letters", false],
    ["Text", false],
  ])("%s is a list item: %s", (text, expected) => {
    expect(isListItemStart(text)).toBe(expected);
  });
});

describe("groupParagraphs", () => {
  const texts = (lines: ReadingLine[]) => groupParagraphs(lines).map((p) => p.runs.map((r) => r.text).join("|"));

  it("joins close lines, mending words broken with a hyphen", () => {
    expect(texts([line("This is an exam-", 100), line("ple of text", 112)])).toEqual(["This is an example of text"]);
    expect(texts([line("Ask Jean-", 100), line("Paul today", 112)])).toEqual(["Ask Jean- Paul today"]);
    expect(texts([line("year 2019-", 100), line("20 only", 112)])).toEqual(["year 2019- 20 only"]);
  });

  it.each([
    ["a line above the previous one", [line("one", 100), line("two", 90)]],
    ["the same baseline", [line("one", 100), line("two", 100)]],
    ["a gap of more than 1.75 sizes", [line("one", 100), line("two", 118)]],
    ["a size change of more than 15%", [line("one", 100), line("two", 112, { size: 12 })]],
    ["a change of bold", [line("one", 100), line("two", 112, { bold: true })]],
    ["a list item", [line("Items follow", 100), line("1. first", 112)]],
    ["a short line ending a sentence", [line("Short end.", 100), line("x".repeat(60), 112)]],
    ["a short line ending with a quoted sentence", [line('He said "stop."', 100), line("x".repeat(60), 112)]],
    ["a shift of more than 3 sizes in x", [line("one", 100), line("two", 112, { x: 90 })]],
  ])("starts a paragraph at %s", (_name, lines) => {
    expect(groupParagraphs(lines)).toHaveLength(2);
  });

  it("keeps going after a full-width line that ends a sentence", () => {
    expect(texts([line(`${"x".repeat(60)}.`, 100), line("y".repeat(61), 112)])).toHaveLength(1);
  });

  it("starts a new run, not a paragraph, when only italic changes", () => {
    const [p] = groupParagraphs([line("plain start", 100), line("in italics", 112, { italic: true }), line("again", 124, { italic: true })]);
    expect(p!.runs).toEqual([
      { text: "plain start ", size: 10, bold: false, italic: false },
      { text: "in italics again", size: 10, bold: false, italic: true },
    ]);
  });

  it("marks headings at 1.25 times the body size and under 200 characters", () => {
    const got = groupParagraphs([
      line("Heading", 60, { size: 12.5 }),
      line("Long title ".repeat(19), 100, { size: 20 }),
      ...[0, 1, 2, 3, 4].map((i) => line("b".repeat(60), 200 + 12 * i)),
      line("small print", 300, { size: 12 }),
    ]);
    expect(got.map((p) => p.heading)).toEqual([true, false, false, false]);
    expect(got[0]).toMatchObject({ top: 47.5, size: 12.5 });
    // One size all over: nothing stands out as a heading.
    expect(groupParagraphs([line("same", 100, { size: 18 }), line("size", 200, { size: 18 })]).some((p) => p.heading)).toBe(false);
    // An explicit body size judges against that instead.
    expect(groupParagraphs([line("same", 100, { size: 18 })], 10)[0]!.heading).toBe(true);
  });
});

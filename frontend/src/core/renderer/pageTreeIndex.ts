// The renderer checks at opening that the last page can be read, and finds a
// page by walking the page tree: a node's /Count lets it skip a whole branch,
// but a flat tree (every page a kid of the root, as many writers make it)
// has it read every page object first, seconds for 100,000 pages. For such a
// file the renderer is given the same bytes with one more revision after
// them: a balanced tree over the same page objects, in the same order, and
// a catalog naming it. Nothing else changes: the pages keep their /Parent
// (the original root, so what they inherit and where a link finds them stay
// the file's own), and the revision is only in the renderer's copy, never in
// what is saved. A file this reading isn't sure of is given as it is.

import { endsName, isPdfWhiteSpace } from "../../model/pdfSyntax";

/**
 * Roots with fewer kids than this are walked fast enough as they are. The
 * renderer reads every kid before the last at opening, about 0.1 ms each: a
 * thousand-page file opened 90 ms later for it.
 */
export const flatTreeMinKids = 256;

const treeFanOut = 64;


class Unsure extends Error {}

interface Ref {
  num: number;
  gen: number;
}

// A parsed value, with where its text starts and ends.
type Value =
  | { kind: "ref"; ref: Ref; start: number; end: number }
  | { kind: "int"; value: number; start: number; end: number }
  | { kind: "array"; items: Value[]; start: number; end: number }
  | { kind: "refs"; nums: number[]; gens: number[]; start: number; end: number }
  | { kind: "dict"; entries: Map<string, Value>; start: number; end: number }
  | { kind: "other"; start: number; end: number };

class Reader {
  constructor(
    readonly bytes: Uint8Array,
    public at: number,
  ) {}

  skipSpace(): void {
    const b = this.bytes;
    for (;;) {
      while (this.at < b.length && isPdfWhiteSpace[b[this.at]!]) this.at++;
      if (b[this.at] !== 0x25) return;
      while (this.at < b.length && b[this.at] !== 0x0a && b[this.at] !== 0x0d) this.at++;
    }
  }

  // A run of regular characters (a number, a keyword, a name's letters).
  word(): string {
    const b = this.bytes;
    const start = this.at;
    while (this.at < b.length && !endsName[b[this.at]!]) this.at++;
    let s = "";
    for (let i = start; i < this.at; i++) s += String.fromCharCode(b[i]!);
    return s;
  }

  keyword(expected: string): void {
    this.skipSpace();
    if (this.word() !== expected) throw new Unsure();
  }

  integer(): number {
    this.skipSpace();
    const n = this.digits();
    if (n < 0) throw new Unsure();
    return n;
  }

  value(depth = 0): Value {
    if (depth > 64) throw new Unsure();
    this.skipSpace();
    const b = this.bytes;
    const start = this.at;
    const c = b[start];
    if (c === undefined) throw new Unsure();
    if (c === 0x3c && b[start + 1] === 0x3c) {
      this.at += 2;
      const entries = new Map<string, Value>();
      for (;;) {
        this.skipSpace();
        if (b[this.at] === 0x3e && b[this.at + 1] === 0x3e) {
          this.at += 2;
          return { kind: "dict", entries, start, end: this.at };
        }
        if (b[this.at] !== 0x2f) throw new Unsure();
        this.at++;
        const key = this.word();
        // A key spelt with # escapes could be any key: not sure of this dictionary.
        if (key.includes("#")) throw new Unsure();
        entries.set(key, key === "Kids" ? this.refsOrValue(depth + 1) : this.value(depth + 1));
      }
    }
    if (c === 0x5b) {
      this.at++;
      const items: Value[] = [];
      for (;;) {
        this.skipSpace();
        if (b[this.at] === 0x5d) {
          this.at++;
          return { kind: "array", items, start, end: this.at };
        }
        items.push(this.value(depth + 1));
      }
    }
    if (c === 0x28) {
      let nest = 0;
      for (; this.at < b.length; this.at++) {
        const x = b[this.at];
        if (x === 0x5c) this.at++;
        else if (x === 0x28) nest++;
        else if (x === 0x29 && --nest === 0) {
          this.at++;
          return { kind: "other", start, end: this.at };
        }
      }
      throw new Unsure();
    }
    if (c === 0x3c) {
      const close = b.indexOf(0x3e, start);
      if (close < 0) throw new Unsure();
      this.at = close + 1;
      return { kind: "other", start, end: this.at };
    }
    if (c === 0x2f) {
      this.at++;
      this.word();
      return { kind: "other", start, end: this.at };
    }
    const num = this.digits();
    if (num >= 0) {
      // "num gen R" is a reference; else the number stands alone.
      const after = this.at;
      this.skipSpace();
      const gen = this.digits();
      if (gen >= 0) {
        this.skipSpace();
        if (b[this.at] === 0x52 && this.endsWord(this.at + 1)) {
          this.at++;
          return { kind: "ref", ref: { num, gen }, start, end: this.at };
        }
      }
      this.at = after;
      return { kind: "int", value: num, start, end: after };
    }
    if (this.word() === "") throw new Unsure();
    return { kind: "other", start, end: this.at };
  }

  // An array made only of references (a long /Kids), read without a value
  // for each; any other array is read as one.
  refsOrValue(depth: number): Value {
    this.skipSpace();
    const start = this.at;
    if (this.bytes[start] !== 0x5b) return this.value(depth);
    this.at++;
    const nums: number[] = [];
    const gens: number[] = [];
    for (;;) {
      this.skipSpace();
      if (this.bytes[this.at] === 0x5d) {
        this.at++;
        return { kind: "refs", nums, gens, start, end: this.at };
      }
      const num = this.digits();
      this.skipSpace();
      const gen = num < 0 ? -1 : this.digits();
      this.skipSpace();
      if (gen < 0 || this.bytes[this.at] !== 0x52 || !this.endsWord(this.at + 1)) {
        this.at = start;
        return this.value(depth);
      }
      this.at++;
      nums.push(num);
      gens.push(gen);
    }
  }

  private endsWord(at: number): boolean {
    const c = this.bytes[at];
    return c === undefined || endsName[c] === 1;
  }

  // A whole word of digits as its number, or -1 (nothing read) for any other word.
  digits(): number {
    const b = this.bytes;
    let at = this.at;
    let n = 0;
    while (at < b.length && b[at]! >= 0x30 && b[at]! <= 0x39 && at - this.at < 10) n = n * 10 + (b[at++]! - 0x30);
    if (at === this.at || !this.endsWord(at)) return -1;
    this.at = at;
    return n;
  }
}

interface Section {
  /** [first object, count, where its first entry starts] */
  subsections: [number, number, number][];
  trailer: Value & { kind: "dict" };
}

// A classic cross-reference section at `at`: entries of 20 bytes each, as
// the format fixes them, checked where they are read.
function readSection(bytes: Uint8Array, at: number): Section {
  const r = new Reader(bytes, at);
  r.keyword("xref");
  const subsections: Section["subsections"] = [];
  for (;;) {
    r.skipSpace();
    const mark = r.at;
    const w = r.word();
    if (w === "trailer") break;
    if (!/^\d+$/.test(w)) throw new Unsure();
    r.at = mark;
    const first = r.integer();
    const count = r.integer();
    // The header's line ends before the first entry.
    while (r.at < bytes.length && (bytes[r.at] === 0x20 || bytes[r.at] === 0x0d || bytes[r.at] === 0x0a)) r.at++;
    subsections.push([first, count, r.at]);
    r.at += count * 20;
    if (r.at > bytes.length) throw new Unsure();
  }
  const trailer = r.value();
  if (trailer.kind !== "dict") throw new Unsure();
  return { subsections, trailer };
}

function entryText(bytes: Uint8Array, at: number): string {
  let s = "";
  for (let i = at; i < at + 18; i++) s += String.fromCharCode(bytes[i]!);
  return s;
}

function startXref(bytes: Uint8Array): number {
  const tail = Math.max(0, bytes.length - 1024);
  let s = "";
  for (let i = tail; i < bytes.length; i++) s += String.fromCharCode(bytes[i]!);
  const at = s.lastIndexOf("startxref");
  if (at < 0) throw new Unsure();
  const m = /^startxref\s+(\d+)/.exec(s.slice(at));
  if (!m) throw new Unsure();
  return Number(m[1]);
}

class Objects {
  private sections: Section[] = [];

  constructor(private readonly bytes: Uint8Array) {
    const seen = new Set<number>();
    for (let at: number | undefined = startXref(bytes); at !== undefined; ) {
      if (seen.has(at) || seen.size >= 64 || at >= bytes.length) throw new Unsure();
      seen.add(at);
      const section = readSection(bytes, at);
      const { entries } = section.trailer;
      // Encrypted strings, or objects kept in streams this reading doesn't open.
      if (entries.has("Encrypt") || entries.has("XRefStm")) throw new Unsure();
      this.sections.push(section);
      const prev = entries.get("Prev");
      if (prev && prev.kind !== "int") throw new Unsure();
      at = prev?.kind === "int" ? prev.value : undefined;
    }
  }

  get trailer(): Section["trailer"] {
    return this.sections[0]!.trailer;
  }

  // The object's dictionary as the newest section places it.
  dict(ref: Ref): Value & { kind: "dict" } {
    for (const { subsections } of this.sections) {
      for (const [first, count, start] of subsections) {
        if (ref.num < first || ref.num >= first + count) continue;
        const m = /^(\d{10}) (\d{5}) ([nf])$/.exec(entryText(this.bytes, start + (ref.num - first) * 20));
        if (!m || m[3] !== "n" || Number(m[2]) !== ref.gen) throw new Unsure();
        const r = new Reader(this.bytes, Number(m[1]));
        if (r.integer() !== ref.num || r.integer() !== ref.gen) throw new Unsure();
        r.keyword("obj");
        const value = r.value();
        if (value.kind !== "dict") throw new Unsure();
        return value;
      }
    }
    throw new Unsure();
  }
}

// The bytes written after the file's own, `base` of them: text is written
// a byte a character (names and keywords, read from the file a byte a
// character too), and numbers as their digits.
class Tail {
  private buf = new Uint8Array(1 << 16);
  private at = 0;

  constructor(private readonly base: number) {}

  /** Where the next byte lands in the whole file. */
  get offset(): number {
    return this.base + this.at;
  }

  private room(n: number): void {
    if (this.at + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.at + n) size *= 2;
    const grown = new Uint8Array(size);
    grown.set(this.buf.subarray(0, this.at));
    this.buf = grown;
  }

  text(s: string): void {
    this.room(s.length);
    for (let i = 0; i < s.length; i++) this.buf[this.at++] = s.charCodeAt(i) & 0xff;
  }

  num(n: number): void {
    this.text(String(n));
  }

  bytes(part: Uint8Array): void {
    this.room(part.length);
    this.buf.set(part, this.at);
    this.at += part.length;
  }

  written(): Uint8Array {
    return this.buf.subarray(0, this.at);
  }
}

// The value is the name `/name`, spelt without escapes.
const isName = (bytes: Uint8Array, v: Value | undefined, name: string): boolean =>
  !!v &&
  v.kind === "other" &&
  v.end - v.start === name.length + 1 &&
  bytes[v.start] === 0x2f &&
  [...name].every((c, i) => bytes[v.start + 1 + i] === c.charCodeAt(0));

/**
 * `bytes` with a two-level page tree appended for the renderer, or null when
 * the file's root is no long flat list of pages, or the file is one this
 * reading can't be sure of (encrypted, a cross-reference stream, a damaged
 * table): the renderer then gets the bytes as they are.
 */
export function balancedPageTree(bytes: Uint8Array, minKids = flatTreeMinKids): Uint8Array | null {
  try {
    const objects = new Objects(bytes);
    const trailer = objects.trailer.entries;
    const rootRef = trailer.get("Root");
    const size = trailer.get("Size");
    if (rootRef?.kind !== "ref" || size?.kind !== "int") return null;
    const catalog = objects.dict(rootRef.ref);
    const pagesRef = catalog.entries.get("Pages");
    if (pagesRef?.kind !== "ref") return null;
    const pages = objects.dict(pagesRef.ref);
    const kids = pages.entries.get("Kids");
    const count = pages.entries.get("Count");
    if (!isName(bytes, pages.entries.get("Type"), "Pages") || kids?.kind !== "refs" || count?.kind !== "int") return null;
    const { nums, gens } = kids;
    if (nums.length < minKids || nums.length !== count.value) return null;
    // Every kid a distinct object of the file, the root not among them.
    if (pagesRef.ref.num >= size.value) return null;
    const seen = new Uint8Array(size.value);
    seen[pagesRef.ref.num] = 1;
    for (let i = 0; i < nums.length; i++) {
      const num = nums[i]!;
      if (num >= size.value || seen[num]) return null;
      seen[num] = 1;
    }

    // New objects take the numbers after every one in use. Nodes of at most
    // `treeFanOut` kids, as many levels as that takes: the renderer finds a
    // page by a few short lists (a pass over every page, when it reads them
    // all, stays near linear), and reads the root's kids first. A level is
    // its nodes' first number and their page counts; the nodes of the
    // lowest hold the pages.
    let next = size.value;
    const levels: { first: number; counts: number[] }[] = [];
    let below: number[] | null = null;
    let width = nums.length;
    while (width > treeFanOut) {
      const counts = new Array<number>(Math.ceil(width / treeFanOut));
      for (let j = 0; j < counts.length; j++) {
        const end = Math.min(width, (j + 1) * treeFanOut);
        let pages = 0;
        for (let i = j * treeFanOut; i < end; i++) pages += below ? below[i]! : 1;
        counts[j] = pages;
      }
      levels.push({ first: next, counts });
      next += counts.length;
      below = counts;
      width = counts.length;
    }
    const root = next++;
    const newCatalog = next++;
    const pagesValue = catalog.entries.get("Pages")!;

    // The revision is written as bytes straight away: a string a kid, for a
    // hundred thousand kids, held the opening up by a third of a second.
    const tail = new Tail(bytes.length);
    tail.text("\n");
    const offsets: number[] = [];
    // A node's kids are items `from` to `to` of the level below it; level -1 is the pages.
    const writeKids = (below: number, from: number, to: number) => {
      for (let i = from; i < to; i++) {
        if (i > from) tail.text(" ");
        if (below < 0) {
          tail.num(nums[i]!);
          tail.text(" ");
          tail.num(gens[i]!);
        } else {
          tail.num(levels[below]!.first + i);
          tail.text(" 0");
        }
        tail.text(" R");
      }
    };
    const widthOf = (level: number) => (level < 0 ? nums.length : levels[level]!.counts.length);
    levels.forEach(({ first, counts }, l) => {
      for (let j = 0; j < counts.length; j++) {
        offsets.push(tail.offset);
        tail.num(first + j);
        tail.text(" 0 obj\n<< /Type /Pages /Parent ");
        tail.num(l + 1 < levels.length ? levels[l + 1]!.first + Math.floor(j / treeFanOut) : root);
        tail.text(" 0 R /Kids [");
        writeKids(l - 1, j * treeFanOut, Math.min(widthOf(l - 1), (j + 1) * treeFanOut));
        tail.text("] /Count ");
        tail.num(counts[j]!);
        tail.text(" >>\nendobj\n");
      }
    });
    offsets.push(tail.offset);
    tail.num(root);
    tail.text(" 0 obj\n<< /Type /Pages /Kids [");
    writeKids(levels.length - 1, 0, widthOf(levels.length - 1));
    tail.text("] /Count ");
    tail.num(nums.length);
    tail.text(" >>\nendobj\n");
    offsets.push(tail.offset);
    tail.num(newCatalog);
    tail.text(" 0 obj\n");
    tail.bytes(bytes.subarray(catalog.start, pagesValue.start));
    tail.num(root);
    tail.text(" 0 R");
    tail.bytes(bytes.subarray(pagesValue.end, catalog.end));
    tail.text("\nendobj\n");

    // The trailer keeps every entry (the file's identifiers, its information
    // dictionary) but the ones this revision sets.
    const xrefAt = tail.offset;
    tail.text("xref\n");
    tail.num(size.value);
    tail.text(" ");
    tail.num(next - size.value);
    tail.text("\n");
    for (const offset of offsets) tail.text(`${String(offset).padStart(10, "0")} 00000 n\r\n`);
    tail.text("trailer\n<< /Size ");
    tail.num(next);
    tail.text(" /Root ");
    tail.num(newCatalog);
    tail.text(" 0 R /Prev ");
    tail.num(startXref(bytes));
    for (const [key, v] of trailer) {
      if (key === "Root" || key === "Size" || key === "Prev") continue;
      tail.text(` /${key} `);
      tail.bytes(bytes.subarray(v.start, v.end));
    }
    tail.text(" >>\nstartxref\n");
    tail.num(xrefAt);
    tail.text("\n%%EOF\n");

    const written = tail.written();
    const out = new Uint8Array(bytes.length + written.length);
    out.set(bytes);
    out.set(written, bytes.length);
    return out;
  } catch (err) {
    if (err instanceof Unsure || err instanceof RangeError) return null;
    throw err;
  }
}

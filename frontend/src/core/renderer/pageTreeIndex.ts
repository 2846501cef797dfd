// The renderer checks at opening that the last page can be read, and finds a
// page by walking the page tree: a node's /Count lets it skip a whole branch,
// but a flat tree (every page a kid of the root, as many writers make it)
// has it read every page object first, seconds for 100,000 pages. For such a
// file the renderer is given the same bytes with one more revision after
// them: a two-level tree over the same page objects, in the same order, and
// a catalog naming it. Nothing else changes: the pages keep their /Parent
// (the original root, so what they inherit and where a link finds them stay
// the file's own), and the revision is only in the renderer's copy, never in
// what is saved. A file this reading isn't sure of is given as it is.

/** Roots with fewer kids than this are walked fast enough as they are. */
export const flatTreeMinKids = 2048;

const ws = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const delims = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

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
      while (this.at < b.length && ws.has(b[this.at]!)) this.at++;
      if (b[this.at] !== 0x25) return;
      while (this.at < b.length && b[this.at] !== 0x0a && b[this.at] !== 0x0d) this.at++;
    }
  }

  // A run of regular characters (a number, a keyword, a name's letters).
  word(): string {
    const b = this.bytes;
    const start = this.at;
    while (this.at < b.length && !ws.has(b[this.at]!) && !delims.has(b[this.at]!)) this.at++;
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
    const w = this.word();
    if (!/^\d{1,10}$/.test(w)) throw new Unsure();
    return Number(w);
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
        entries.set(key, this.value(depth + 1));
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
    const w = this.word();
    if (w === "") throw new Unsure();
    if (/^\d+$/.test(w)) {
      // "num gen R" is a reference; else the number stands alone.
      const after = this.at;
      this.skipSpace();
      const gen = this.word();
      if (/^\d+$/.test(gen)) {
        this.skipSpace();
        if (this.word() === "R") return { kind: "ref", ref: { num: Number(w), gen: Number(gen) }, start, end: this.at };
      }
      this.at = after;
      return { kind: "int", value: Number(w), start, end: after };
    }
    return { kind: "other", start, end: this.at };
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
      at = prev?.value;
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

const latin1 = (bytes: Uint8Array, start: number, end: number): string => {
  let s = "";
  for (let i = start; i < end; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, Math.min(end, i + 0x8000)));
  return s;
};

const isName = (bytes: Uint8Array, v: Value | undefined, name: string): boolean =>
  !!v && v.kind === "other" && latin1(bytes, v.start, v.end) === `/${name}`;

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
    if (!isName(bytes, pages.entries.get("Type"), "Pages") || kids?.kind !== "array" || count?.kind !== "int") return null;
    if (kids.items.length < minKids || kids.items.length !== count.value) return null;
    const seen = new Set<string>();
    for (const kid of kids.items) {
      if (kid.kind !== "ref") return null;
      const key = `${kid.ref.num} ${kid.ref.gen}`;
      if (seen.has(key) || (kid.ref.num === pagesRef.ref.num && kid.ref.gen === pagesRef.ref.gen)) return null;
      seen.add(key);
    }

    // New objects take the numbers after every one in use.
    let next = size.value;
    const root = next++;
    const group = Math.ceil(Math.sqrt(kids.items.length));
    const added: [number, string][] = [];
    const branches: number[] = [];
    for (let i = 0; i < kids.items.length; i += group) {
      const part = kids.items.slice(i, i + group);
      const n = next++;
      branches.push(n);
      const refs = part.map((k) => (k.kind === "ref" ? `${k.ref.num} ${k.ref.gen} R` : "")).join(" ");
      added.push([n, `<< /Type /Pages /Parent ${root} 0 R /Kids [${refs}] /Count ${part.length} >>`]);
    }
    added.push([root, `<< /Type /Pages /Kids [${branches.map((n) => `${n} 0 R`).join(" ")}] /Count ${kids.items.length} >>`]);
    const newCatalog = next++;
    const pagesValue = catalog.entries.get("Pages")!;
    added.push([
      newCatalog,
      latin1(bytes, catalog.start, pagesValue.start) + `${root} 0 R` + latin1(bytes, pagesValue.end, catalog.end),
    ]);

    // The trailer keeps every entry (the file's identifiers, its information
    // dictionary) but the ones this revision sets.
    const kept = [...trailer]
      .filter(([key]) => key !== "Root" && key !== "Size" && key !== "Prev")
      .map(([key, v]) => `/${key} ${latin1(bytes, v.start, v.end)}`)
      .join(" ");
    const base = bytes.length;
    let text = "\n";
    const offsets = new Map<number, number>();
    for (const [n, body] of added) {
      offsets.set(n, base + text.length);
      text += `${n} 0 obj\n${body}\nendobj\n`;
    }
    const xrefAt = base + text.length;
    text += `xref\n${size.value} ${next - size.value}\n`;
    for (let n = size.value; n < next; n++) text += `${String(offsets.get(n)).padStart(10, "0")} 00000 n\r\n`;
    text += `trailer\n<< /Size ${next} /Root ${newCatalog} 0 R /Prev ${startXref(bytes)} ${kept} >>\nstartxref\n${xrefAt}\n%%EOF\n`;

    const out = new Uint8Array(base + text.length);
    out.set(bytes);
    for (let i = 0; i < text.length; i++) out[base + i] = text.charCodeAt(i);
    return out;
  } catch (err) {
    if (err instanceof Unsure || err instanceof RangeError) return null;
    throw err;
  }
}

import { readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PDFDocument, PDFName, PDFRawStream, PDFRef } from "pdf-lib";
import { corpusFile as corpus } from "./support/corpus";
import { failing, files, hostCalls, pageBoxes, PdfLibWorker } from "./support/fakeHost";

vi.mock("../src/bridge", async () => ({ invoke: (await import("./support/fakeHost")).fakeInvoke }));

import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import {
  decryptWithPrompt,
  destroySession,
  getPageProxy,
  imagesDoc,
  loadSource,
  loadSourcesFromPaths,
  newBlankDoc,
  newSession,
  openPdfDoc,
  pageSizesKnown,
  pageSizesVersion,
  plainSourceBytes,
  signatureValueCount,
  subscribePageSizes,
} from "../src/core/loader";
import type { Doc, PasswordRequest, Source } from "../src/model/model";
import { PasswordRequiredError } from "../src/model/model";
import { subscribePasswordPrompt } from "../src/core/passwords";

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

// Answers each password question from a script, recording what was asked.
function answerWith(answers: (string | null)[]): { asked: { name: string; retry: boolean }[]; stop: () => void } {
  const asked: { name: string; retry: boolean }[] = [];
  let seen: PasswordRequest | null = null;
  const stop = subscribePasswordPrompt((req) => {
    if (!req || req === seen) return;
    seen = req;
    asked.push({ name: req.name, retry: req.retry });
    const answer = answers.shift();
    // A real dialog answers later, from a click.
    setTimeout(() => req.resolve(answer === undefined ? null : answer), 0);
  });
  return { asked, stop };
}

let prompt: ReturnType<typeof answerWith> | null = null;
beforeAll(() => setExportWorkerFactory(() => new PdfLibWorker() as unknown as Worker));
beforeEach(() => {
  files.clear();
  pageBoxes.clear();
  hostCalls.length = 0;
});
afterEach(() => prompt?.stop());

// Numbered objects (object 1 the catalog) as a file, `trailer` added to its trailer.
function handmadePdf(objects: string[], trailer = ""): Uint8Array {
  let out = "%PDF-1.7\n";
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R${trailer} >>\nstartxref\n${xref}\n%%EOF\n`;
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

// One page of text under the Encrypt dictionary given, which no string or
// stream of the file is written for.
function withEncryptDict(dict: string): Uint8Array {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
    "<< /Length 0 >>\nstream\n\nendstream",
    dict,
  ];
  return handmadePdf(objects, ` /Encrypt 5 0 R /ID [<${"ab".repeat(16)}> <${"ab".repeat(16)}>]`);
}

async function onePagePdf(width: number, height: number, rotate = 0): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([width, height]);
  page.setRotation({ type: "degrees", angle: rotate } as never);
  return doc.save();
}

describe("loadSource", () => {
  it("reads page sizes, own rotations and the form flag of real PDFs", async () => {
    const rotated = await loadSource(corpus("hello_world_rotated.pdf"), "rot.pdf", "/docs/rot.pdf");
    expect(rotated.pageCount).toBe(5);
    expect(rotated.sizes.every((s) => s.width === 612 && s.height === 792)).toBe(true);
    expect(rotated.sizes.map((s) => s.rotate)).toContain(90);
    expect(rotated.hasForms).toBe(false);
    expect(rotated.path).toBe("/docs/rot.pdf");
    expect(rotated.password).toBeUndefined();
    expect(rotated.id).toMatch(/^src-/);

    const form = await loadSource(corpus("annotation-tx.pdf"), "form.pdf");
    expect(form.hasForms).toBe(true);
    expect("path" in form).toBe(false);
    await Promise.all([rotated.pdf.destroy(), form.pdf.destroy()]);
  });

  it("keeps the bytes it was given and caches page objects", async () => {
    const bytes = await onePagePdf(300, 400, 270);
    const src = await loadSource(bytes, "one.pdf");
    expect(src.bytes).toBe(bytes);
    expect(bytes.byteLength).toBeGreaterThan(0);
    expect(src.sizes).toEqual([{ width: 300, height: 400, rotate: 270 }]);
    expect(getPageProxy(src.pdf, 0)).toBe(getPageProxy(src.pdf, 0));
    await src.pdf.destroy();
  });

  it("passes on the renderer's error for bytes that are no PDF", async () => {
    const err = await loadSource(new TextEncoder().encode("hello, not a pdf"), "x.pdf").catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err).not.toBeInstanceOf(PasswordRequiredError);
  });
});

// Pages of the given sizes ([width, height, rotate]).
async function pagesPdf(sizes: [number, number, number][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const [w, h, r] of sizes) doc.addPage([w, h]).setRotation({ type: "degrees", angle: r } as never);
  return doc.save();
}

// Three pages whose last page object is missing: the page tree points at an object the file lacks.
async function pdfWithLostPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const size of [[300, 400], [500, 200], [300, 400]] as [number, number][]) doc.addPage(size);
  doc.catalog.Pages().Kids().set(2, PDFRef.of(9999));
  return doc.save({ useObjectStreams: false });
}

describe("opening on the first page", () => {
  const mixed: [number, number, number][] = [
    [300, 400, 0],
    [500, 200, 90],
    [300, 400, 0],
    [200, 200, 0],
  ];
  const asSizes = (list: [number, number, number][]) => list.map(([width, height, rotate]) => ({ width, height, rotate }));

  it("gives the source with page 1's size standing in for the rest, then fills in every page's own", async () => {
    const src = await loadSource(await pagesPdf(mixed), "mixed.pdf", undefined, { firstPageFirst: true });
    expect(src.pageCount).toBe(4);
    expect(src.sizes).toHaveLength(4);
    expect(src.sizes[0]).toEqual({ width: 300, height: 400, rotate: 0 });
    const before = pageSizesVersion();
    let told = 0;
    const stop = subscribePageSizes(() => told++);
    const sizes = src.sizes;
    await pageSizesKnown(src);
    stop();
    // Filled into the source's own array, which every holder of the source shares.
    expect(src.sizes).toBe(sizes);
    expect(src.sizes).toEqual(asSizes(mixed));
    expect(told).toBeGreaterThan(0);
    expect(pageSizesVersion()).toBeGreaterThan(before);
    await src.pdf.destroy();
  });

  it("a page read for drawing gets its size before its drawer goes on", async () => {
    const src = await loadSource(await pagesPdf(mixed), "mixed.pdf", undefined, { firstPageFirst: true });
    await getPageProxy(src.pdf, 3);
    expect(src.sizes[3]).toEqual({ width: 200, height: 200, rotate: 0 });
    await pageSizesKnown(src);
    await src.pdf.destroy();
  });

  it("tells no one when every page has page 1's size", async () => {
    const src = await loadSource(await pagesPdf([[612, 792, 0], [612, 792, 0], [612, 792, 0]]), "same.pdf", undefined, {
      firstPageFirst: true,
    });
    let told = 0;
    const stop = subscribePageSizes(() => told++);
    await pageSizesKnown(src);
    stop();
    expect(told).toBe(0);
    await src.pdf.destroy();
  });

  it("a page object that can't be read keeps the stand-in size; the rest open and fill in", async () => {
    const bytes = await pdfWithLostPage();
    // Read in full, such a file doesn't open at all.
    await expect(loadSource(bytes, "lost.pdf")).rejects.toBeInstanceOf(Error);
    const src = await loadSource(bytes, "lost.pdf", undefined, { firstPageFirst: true });
    await pageSizesKnown(src);
    expect(src.sizes).toEqual(asSizes([[300, 400, 0], [500, 200, 0], [300, 400, 0]]));
    await expect(getPageProxy(src.pdf, 2)).rejects.toBeInstanceOf(Error);
    await src.pdf.destroy();
  });

  it("notes signature values, and gives each session of the source page keys of its own", async () => {
    const plain = await pagesPdf(mixed);
    // A value's dictionary after the end of the file: the count reads raw bytes.
    const signed = new Uint8Array([...plain, ...new TextEncoder().encode("\n%/ByteRange [0 1 2 3]\n")]);
    const unsigned = await loadSource(plain, "plain.pdf", undefined, { firstPageFirst: true });
    const src = await loadSource(signed, "signed.pdf", undefined, { firstPageFirst: true });
    expect(unsigned.signatures).toBeUndefined();
    expect(src.signatures).toEqual([]);
    const first = newSession("signed.pdf", [src]);
    const second = newSession("signed.pdf", [src]);
    for (const doc of [first, second]) {
      expect(doc.pages.map((p) => p.kind === "src" && [p.srcId, p.srcIndex])).toEqual([0, 1, 2, 3].map((i) => [src.id, i]));
    }
    const keys = new Set([...first.pages, ...second.pages].map((p) => p.key));
    expect(keys.size).toBe(8);
    await pageSizesKnown(src);
    await pageSizesKnown(unsigned);
    destroySession({ sources: { a: src, b: unsigned } } as unknown as Doc);
  });

  it("closing the document while its pages are read ends the reading", async () => {
    const many = Array.from({ length: 200 }, (_, i): [number, number, number] => [300 + (i % 3), 400, 0]);
    const src = await loadSource(await pagesPdf(many), "many.pdf", undefined, { firstPageFirst: true });
    await src.pdf.destroy();
    await pageSizesKnown(src);
  });

  it("openPdfDoc opens on the first page; a fully read source is known at once", async () => {
    files.set("/docs/mixed.pdf", await pagesPdf(mixed));
    const doc = await openPdfDoc("/docs/mixed.pdf");
    const [src] = Object.values(doc.sources);
    expect(doc.pages).toHaveLength(4);
    await pageSizesKnown(src);
    expect(src.sizes).toEqual(asSizes(mixed));
    destroySession(doc);

    const full = await loadSource(await pagesPdf(mixed), "full.pdf");
    expect(full.sizes).toEqual(asSizes(mixed));
    await pageSizesKnown(full);
    await full.pdf.destroy();
  });
});

describe("page sizes read by the host", () => {
  // The same file and table the host's own test reads: the host is held to
  // this table there, the renderer here.
  const boxesPdf = () => new Uint8Array(readFileSync(new URL("../../host/tests/data/pdf/page-boxes.pdf", import.meta.url)));
  const table = JSON.parse(
    readFileSync(new URL("../../host/tests/data/pdf/page-boxes.json", import.meta.url), "utf8"),
  ) as { pages: { case: string; box: [number, number, number, number, number] }[] };
  const tableSizes = table.pages.map(({ box: [x0, y0, x1, y1, rotate] }) => ({
    width: x1 - x0,
    height: y1 - y0,
    rotate,
  }));
  const path = "/docs/boxes.pdf";

  // Opens the file, counting the renderer's page reads from then on.
  async function open(): Promise<{ src: Source; reads: () => number; doc: Doc }> {
    const doc = await openPdfDoc(path);
    const src = Object.values(doc.sources)[0]!;
    const getPage = vi.spyOn(src.pdf, "getPage");
    return { src, doc, reads: () => getPage.mock.calls.length };
  }

  it("the renderer reads the fixture's boxes, inherited, clipped, broken and rotated, as the table says", async () => {
    const src = await loadSource(boxesPdf(), "boxes.pdf");
    expect(src.pageCount).toBe(table.pages.length);
    table.pages.forEach(({ case: name }, i) => {
      const page = src.sizes[i];
      expect({ name, page }).toEqual({ name, page: tableSizes[i] });
    });
    for (let i = 0; i < table.pages.length; i++) {
      const page = await getPageProxy(src.pdf, i);
      expect([...page.view, page.rotate], table.pages[i]!.case).toEqual(table.pages[i]!.box);
    }
    await src.pdf.destroy();
  });

  it("fills every size from the host's reading without the renderer reading the pages", async () => {
    const bytes = boxesPdf();
    files.set(path, bytes);
    pageBoxes.set(path, { length: bytes.length, boxes: table.pages.map((p) => p.box) });
    const { src, doc, reads } = await open();
    await pageSizesKnown(src);
    expect(src.sizes).toEqual(tableSizes);
    expect(reads()).toBe(0);
    destroySession(doc);
  });

  const refusals: [string, (bytes: Uint8Array) => unknown][] = [
    ["the host can't read the file", () => "This PDF is password-protected. Unlock it first."],
    ["the file on disk has another length", (b) => ({ length: b.length + 1, boxes: table.pages.map((p) => p.box) })],
    ["the host counts other pages", (b) => ({ length: b.length, boxes: table.pages.slice(1).map((p) => p.box) })],
    ["page 1 reads otherwise", (b) => ({ length: b.length, boxes: table.pages.map((p, i) => (i === 0 ? [0, 0, 1, 1, 0] : p.box)) })],
    ["a box is no five numbers", (b) => ({ length: b.length, boxes: table.pages.map((p, i) => (i === 3 ? [0, 0, "612", 792, 0] : p.box)) })],
  ];
  it.each(refusals)("when %s, the renderer reads every page instead", async (_, answer) => {
    const bytes = boxesPdf();
    files.set(path, bytes);
    pageBoxes.set(path, answer(bytes));
    const { src, doc, reads } = await open();
    await pageSizesKnown(src);
    expect(src.sizes).toEqual(tableSizes);
    expect(reads()).toBe(table.pages.length - 1);
    destroySession(doc);
  });

  it("a page tree the host refuses is refused in its words, whoever opens the file", async () => {
    // A chain of nodes thousands of levels deep over one page.
    const levels = 3000;
    const objects = ["<< /Type /Catalog /Pages 2 0 R >>"];
    for (let i = 0; i < levels; i++) {
      objects.push(`<< /Type /Pages /Kids [${i + 3} 0 R] /Count 1${i ? ` /Parent ${i + 1} 0 R` : ""} >>`);
    }
    objects.push(`<< /Type /Page /Parent ${levels + 1} 0 R /MediaBox [0 0 200 200] >>`);
    const deep = "/docs/deep.pdf";
    files.set(deep, handmadePdf(objects));
    for (const refusal of ["This PDF has a page tree too deep to read.", "This PDF has a page tree too large to read."]) {
      pageBoxes.set(deep, refusal);
      await expect(openPdfDoc(deep)).rejects.toThrow(refusal);
      await expect(loadSourcesFromPaths([deep])).rejects.toThrow(refusal);
    }
  });

  it("the first page doesn't wait for the host's reading, and a refusal that comes after it refuses building", async () => {
    const bytes = boxesPdf();
    const slow = "/docs/slow.pdf";
    files.set(slow, bytes);
    for (const later of ["This PDF has a page tree too deep to read.", null]) {
      let answer!: (value: unknown) => void;
      let refuse!: (reason: unknown) => void;
      pageBoxes.set(slow, new Promise((resolve, reject) => ((answer = resolve), (refuse = reject))));
      const doc = await openPdfDoc(slow);
      const src = Object.values(doc.sources)[0]!;
      expect(src.pageCount).toBe(table.pages.length);
      if (later) {
        refuse(later);
        await expect(plainSourceBytes(src)).rejects.toThrow(later);
      } else {
        answer({ length: bytes.length, boxes: table.pages.map((p) => p.box) });
        expect(await plainSourceBytes(src)).toBe(src.bytes);
        await pageSizesKnown(src);
        expect(src.sizes).toEqual(tableSizes);
      }
      destroySession(doc);
    }
  });

  it("a page the renderer reads for drawing has the last word on its size", async () => {
    const bytes = boxesPdf();
    files.set(path, bytes);
    const boxes = table.pages.map((p) => p.box);
    boxes[5] = [0, 0, 100, 50, 90];
    pageBoxes.set(path, { length: bytes.length, boxes });
    const { src, doc } = await open();
    await pageSizesKnown(src);
    expect(src.sizes[5]).toEqual({ width: 100, height: 50, rotate: 90 });
    const told = new Promise<void>((resolve) => {
      const stop = subscribePageSizes(() => {
        stop();
        resolve();
      });
    });
    await getPageProxy(src.pdf, 5);
    expect(src.sizes[5]).toEqual(tableSizes[5]);
    await told;
    destroySession(doc);
  });
});

describe("password-protected files", () => {
  const locked = () => fixture("user-password.pdf");

  it("opens with the right password and remembers it", async () => {
    prompt = answerWith(["open sesame"]);
    const src = await loadSource(locked(), "locked.pdf");
    expect(prompt.asked).toEqual([{ name: "locked.pdf", retry: false }]);
    expect(src.password).toBe("open sesame");
    expect(src.sizes).toEqual([
      { width: 300, height: 200, rotate: 0 },
      { width: 200, height: 300, rotate: 0 },
    ]);
    await src.pdf.destroy();
  });

  it("asks again after a wrong password, with the retry notice", async () => {
    prompt = answerWith(["wrong", "open sesame"]);
    const src = await loadSource(locked(), "locked.pdf");
    expect(prompt.asked.map((a) => a.retry)).toEqual([false, true]);
    expect(src.password).toBe("open sesame");
    await src.pdf.destroy();
  });

  it("cancelling after two wrong passwords gives PasswordRequiredError", async () => {
    prompt = answerWith(["nope", "still no", null]);
    const err = await loadSource(locked(), "bank.pdf").catch((e) => e);
    expect(prompt.asked.map((a) => a.retry)).toEqual([false, true, true]);
    expect(err).toBeInstanceOf(PasswordRequiredError);
    expect(err.message).toBe("bank.pdf is password-protected and wasn't opened.");
  });

  it("an owner-password-only file opens without a question; its plain bytes come from decrypt_source", async () => {
    prompt = answerWith([]);
    const src = await loadSource(corpus("empty_protected.pdf"), "owner.pdf");
    expect(prompt.asked).toEqual([]);
    expect(src.password).toBeUndefined();

    const plain = await plainSourceBytes(src);
    const decrypts = hostCalls.filter((c) => c.name === "decrypt_source");
    expect(decrypts).toEqual([{ name: "decrypt_source", headers: { "x-pw": "" } }]);
    expect((await PDFDocument.load(plain, { ignoreEncryption: true })).isEncrypted).toBe(false);
    // Cached while the source lives.
    expect(await plainSourceBytes(src)).toBe(plain);
    expect(hostCalls.filter((c) => c.name === "decrypt_source")).toHaveLength(1);
    await src.pdf.destroy();
  });

  // Files other readers open without a password. Each asks the renderer for
  // one; the document itself needs none.
  describe.each([
    { file: "attachments-encrypted.pdf", text: "Attachments only", host: 0 },
    { file: "stale-encrypt.pdf", text: "Stale encryption", host: 1 },
  ])("$file opens without a question", ({ file, text, host }) => {
    it("in the renderer, and its plain bytes build without a password", async () => {
      prompt = answerWith([]);
      const src = await loadSource(fixture(file), file);
      expect(prompt.asked).toEqual([]);
      expect(src.password).toBeUndefined();
      const content = await (await getPageProxy(src.pdf, 0)).getTextContent();
      expect(content.items.map((i) => ("str" in i ? i.str : "")).join("")).toBe(text);
      // The source keeps the file's own bytes.
      expect(src.bytes).toEqual(fixture(file));
      expect(hostCalls.filter((c) => c.name === "decrypt_source")).toHaveLength(host);

      const plain = await plainSourceBytes(src);
      const doc = await PDFDocument.load(plain);
      expect(doc.isEncrypted).toBe(false);
      expect(doc.getPageCount()).toBe(1);
      await src.pdf.destroy();
    });

    it("through decryptWithPrompt", async () => {
      prompt = answerWith([]);
      const plain = await decryptWithPrompt(fixture(file), file);
      expect(prompt.asked).toEqual([]);
      expect((await PDFDocument.load(plain!)).isEncrypted).toBe(false);
    });
  });

  it("an attachments-only encryption keeps the attachment's bytes as the file has them", async () => {
    const original = await PDFDocument.load(fixture("attachments-encrypted.pdf"), { ignoreEncryption: true });
    const plain = await decryptWithPrompt(fixture("attachments-encrypted.pdf"), "a.pdf");
    const copy = await PDFDocument.load(plain!);
    const streamOf = (d: PDFDocument) =>
      d.context
        .enumerateIndirectObjects()
        .map(([, o]) => o)
        .find((o): o is PDFRawStream => o instanceof PDFRawStream && o.dict.get(PDFName.of("Type")) === PDFName.of("EmbeddedFile"))!;
    expect(streamOf(copy).contents).toEqual(streamOf(original).contents);
  });

  it("a file whose pages are encrypted still asks, also when the filters are its own named ones", async () => {
    // The user password is not empty; the renderer can't read a page without it.
    const encryptDicts = [
      "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF",
      "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /Identity /StrF /StdCF",
      "<< /Filter /Standard /V 2 /R 3 /Length 128",
    ];
    for (const dict of encryptDicts) {
      prompt?.stop();
      prompt = answerWith([null]);
      const bytes = withEncryptDict(`${dict} /O <${"11".repeat(32)}> /U <${"22".repeat(32)}> /P -4 >>`);
      await expect(loadSource(bytes, "locked.pdf")).rejects.toBeInstanceOf(PasswordRequiredError);
      expect(prompt.asked).toEqual([{ name: "locked.pdf", retry: false }]);
    }
  });

  it("a version 4 encryption whose page filters are Identity or None opens without a question", async () => {
    for (const filters of [
      "/StmF /Identity /StrF /Identity /EFF /StdCF",
      "/EFF /StdCF",
      "/StmF /Plain /StrF /Plain /EFF /StdCF",
    ]) {
      prompt?.stop();
      prompt = answerWith([]);
      const dict = `<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen /Length 16 >> /Plain << /CFM /None >> >> ${filters} /O <${"11".repeat(32)}> /U <${"22".repeat(32)}> /P -4 >>`;
      const src = await loadSource(withEncryptDict(dict), "v4.pdf");
      expect(prompt.asked).toEqual([]);
      expect(src.pageCount).toBe(1);
      await src.pdf.destroy();
    }
  });

  it("overlapping loads ask one question at a time, oldest first", async () => {
    prompt = answerWith(["open sesame", "open sesame"]);
    const [a, b] = await Promise.all([loadSource(locked(), "first.pdf"), loadSource(locked(), "second.pdf")]);
    expect(prompt.asked).toEqual([
      { name: "first.pdf", retry: false },
      { name: "second.pdf", retry: false },
    ]);
    await Promise.all([a.pdf.destroy(), b.pdf.destroy()]);
  });

  it("a file opened without a password whose decryption fails is rewritten by the host, or refused in a sentence", async () => {
    prompt = answerWith([]);
    const src = await loadSource(corpus("empty_protected.pdf"), "owner.pdf");
    expect(src.password).toBeUndefined();
    try {
      failing.set("decrypt_source", "That password didn't work.");
      const plain = await plainSourceBytes({ ...src });
      expect(hostCalls.map((c) => c.name)).toContain("repair_pdf");
      expect((await PDFDocument.load(plain, { ignoreEncryption: true })).isEncrypted).toBe(false);

      failing.set("repair_pdf", "Couldn't read the PDF: invalid password");
      await expect(plainSourceBytes({ ...src })).rejects.toThrow(
        '"owner.pdf" opens without a password, but its encryption can\'t be taken off to save it. Remove the protection with the Unlock tool and its owner password, then open that copy.',
      );
    } finally {
      failing.clear();
      await src.pdf.destroy();
    }
  });

  it("a failed decryption is not kept: the next call asks the host again", async () => {
    prompt = answerWith(["open sesame"]);
    const loaded = await loadSource(locked(), "locked.pdf");
    // Opening tried the empty password first.
    hostCalls.length = 0;
    const stale = { ...loaded, password: "not it" };
    await expect(plainSourceBytes(stale)).rejects.toBe("That password didn't work.");
    await expect(plainSourceBytes(stale)).rejects.toBe("That password didn't work.");
    expect(hostCalls.filter((c) => c.name === "decrypt_source")).toHaveLength(2);
    const plain = await plainSourceBytes(loaded);
    expect((await PDFDocument.load(plain)).getPageCount()).toBe(2);
    await loaded.pdf.destroy();
  });

  it("plain bytes of an unencrypted source are its own bytes, without a host call", async () => {
    const src = await loadSource(await onePagePdf(100, 100), "p.pdf");
    expect(await plainSourceBytes(src)).toBe(src.bytes);
    expect(hostCalls).toEqual([]);
    await src.pdf.destroy();
  });

  it("decryptWithPrompt tries the empty password, then asks until one works", async () => {
    prompt = answerWith(["bad", "open sesame"]);
    const plain = await decryptWithPrompt(locked(), "locked.pdf");
    expect(prompt.asked.map((a) => a.retry)).toEqual([false, true]);
    expect(hostCalls.filter((c) => c.name === "decrypt_source").map((c) => decodeURIComponent(c.headers!["x-pw"])))
      .toEqual(["", "bad", "open sesame"]);
    expect((await PDFDocument.load(plain!)).getPageCount()).toBe(2);
  });

  it("decryptWithPrompt gives null on cancel and unencrypted bytes unchanged", async () => {
    prompt = answerWith([null]);
    expect(await decryptWithPrompt(locked(), "locked.pdf")).toBeNull();
    const plain = await onePagePdf(10, 10);
    expect(await decryptWithPrompt(plain, "p.pdf")).toBe(plain);
  });
});

describe("documents", () => {
  it("openPdfDoc reads the file and makes a clean document of its pages", async () => {
    files.set("/home/ana/Reports/q3.pdf", corpus("basicapi.pdf"));
    const doc = await openPdfDoc("/home/ana/Reports/q3.pdf");
    expect(doc.title).toBe("q3.pdf");
    expect(doc.path).toBe("/home/ana/Reports/q3.pdf");
    expect([doc.dirty, doc.neverSaved, doc.savedTop]).toEqual([false, false, null]);
    const [src] = Object.values(doc.sources);
    expect(src.name).toBe("q3.pdf");
    expect(doc.pages.map((p) => (p.kind === "src" ? [p.srcId, p.srcIndex, p.rotation] : null))).toEqual([
      [src.id, 0, 0],
      [src.id, 1, 0],
      [src.id, 2, 0],
    ]);
    expect(new Set(doc.pages.map((p) => p.key)).size).toBe(3);
    destroySession(doc);
  });

  it("a file the host can't read fails with the host's text", async () => {
    await expect(openPdfDoc("/gone.pdf")).rejects.toBe("Couldn't read /gone.pdf: No such file or directory");
  });

  it("newBlankDoc makes dirty, never-saved blank pages", () => {
    const doc = newBlankDoc("Untitled.pdf", 595, 842, 3);
    expect(doc.pages).toHaveLength(3);
    expect(doc.pages.every((p) => p.kind === "blank" && p.width === 595 && p.height === 842 && p.rotation === 0)).toBe(true);
    expect([doc.title, doc.dirty, doc.neverSaved, Object.keys(doc.sources).length]).toEqual(["Untitled.pdf", true, true, 0]);
  });
});

describe("imagesDoc", () => {
  const jpeg = () => fixture("photo-170.jpg");

  it.each([
    [["/pics/photo.jpeg"], "photo.pdf"],
    [["/pics/scan"], "scan.pdf"],
    [["/a/1.jpg", "/a/2.jpg", "/a/3.jpg"], "Images (3).pdf"],
  ])("titles %j as %j", async (paths, title) => {
    for (const p of paths) files.set(p, jpeg());
    const doc = await imagesDoc(paths);
    expect(doc.title).toBe(title);
    destroySession(doc);
  });

  it("embeds a JPEG named .png by what it is, at 0.75 points per pixel", async () => {
    files.set("/pics/mislabelled.png", jpeg());
    const doc = await imagesDoc(["/pics/mislabelled.png"]);
    const [src] = Object.values(doc.sources);
    expect(src.sizes).toEqual([{ width: 127.5, height: 127.5, rotate: 0 }]);
    expect(src.name).toBe("mislabelled.png");
    expect(src.path).toBeUndefined();
    expect([doc.dirty, doc.neverSaved, doc.path]).toEqual([true, true, undefined]);
    const ops = await (await getPageProxy(src.pdf, 0)).getOperatorList();
    expect(ops.fnArray.length).toBeGreaterThan(0);
    destroySession(doc);
  });

  it("keeps PDFs with their paths and images as path-less sources, skipping other files", async () => {
    files.set("/a/first.pdf", await onePagePdf(200, 100));
    files.set("/a/photo.jpg", jpeg());
    files.set("/a/notes.txt", new TextEncoder().encode("skip me"));
    const doc = await imagesDoc(["/a/first.pdf", "/a/notes.txt", "/a/photo.jpg"]);
    const sources = Object.values(doc.sources);
    expect(sources.map((s) => [s.name, s.path])).toEqual([
      ["first.pdf", "/a/first.pdf"],
      ["photo.jpg", undefined],
    ]);
    expect(doc.pages).toHaveLength(2);
    expect(doc.title).toBe("Images (3).pdf");
    destroySession(doc);
  });

  it("the first failure rejects the whole call", async () => {
    files.set("/a/ok.jpg", jpeg());
    await expect(imagesDoc(["/a/ok.jpg", "/a/missing.jpg"])).rejects.toBe(
      "Couldn't read /a/missing.jpg: No such file or directory",
    );
  });
});

describe("signed files", () => {
  it("notes the signature fields of a signed file, and nothing for one without signatures", async () => {
    const signed = await loadSource(new Uint8Array(gunzipSync(fixture("signed.pdf.gz"))), "signed.pdf");
    expect(signed.signatures).toEqual(["Approval"]);
    const doc = await PDFDocument.create();
    doc.addPage([200, 100]);
    doc.getForm().createTextField("name").addToPage(doc.getPage(0));
    const plain = await loadSource(await doc.save(), "plain.pdf");
    expect(plain.hasForms).toBe(true);
    expect(plain.signatures).toBeUndefined();
    destroySession({ sources: { a: signed, b: plain } } as unknown as Doc);
  });

  it.each([
    ["a value's byte range", "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>", 1],
    ["written without spaces", "<</ByteRange[0 1 2 3]/Contents<00>>>", 1],
    ["two values, one at the very end", "/ByteRange [0 1 2 3] /ByteRange", 2],
    ["a comment right after the name", "/ByteRange%a\n[0 1 2 3]", 1],
    ["a longer name", "/ByteRanges [0 1]", 0],
    ["the word without its slash", "ByteRange [0 1]", 0],
    ["nothing like it", "/Type /Page /B /ByteR", 0],
  ])("counts signature values: %s", (_name, text, count) => {
    expect(signatureValueCount(new TextEncoder().encode(`%PDF-1.7\n${text}`))).toBe(count);
  });
});

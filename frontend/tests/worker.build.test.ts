import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { PDFDict, PDFDocument, PDFName, PDFNumber, PDFRawStream } from "pdf-lib";

import type { ExportRequest } from "../src/model/exportMessages";
import { buildPdf, countPdfPages, isEncryptedPdf, mergePdfs, splitPdf, withoutPlainEncryption } from "../src/worker/build";
import { mayBeEncrypted } from "../src/model/pdfSyntax";
import { handleExportMessage } from "../src/worker/messages";
import { corpusFile, corpusPdfs } from "./support/corpus";
import { detachNames, keepsEverythingPdf, rawPdf } from "./support/rawPdf";
import { loadBack, qpdfCheck, readText } from "./support/pdfCheck";
import { jobOf, save, srcPages, textPages } from "./support/workerFixtures";

const junk = new TextEncoder().encode("this is not a PDF at all");

async function pdfOf(n: number, prefix = "P"): Promise<Uint8Array> {
  return save(await textPages(Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`)));
}

function embeddedFileBytes(d: PDFDocument): Uint8Array | undefined {
  return d.context
    .enumerateIndirectObjects()
    .map(([, o]) => o)
    .find((o): o is PDFRawStream => o instanceof PDFRawStream && o.dict.get(PDFName.of("Type")) === PDFName.of("EmbeddedFile"))?.contents;
}

async function failure(p: Promise<unknown>): Promise<Error> {
  try {
    await p;
  } catch (e) {
    return e as Error;
  }
  throw new Error("expected a failure");
}

describe("messages", () => {
  it("answers each op with its result, transferring result buffers", async () => {
    const bytes = await pdfOf(3);
    const count = await handleExportMessage({ id: 7, op: "count", bytes, name: "a.pdf" });
    expect(count.reply).toEqual({ id: 7, result: 3 });
    expect(count.transfer).toEqual([]);

    const split = await handleExportMessage({ id: 8, op: "split", bytes, name: "a.pdf", groups: [[0], [1, 2]] });
    const parts = split.reply.result as Uint8Array[];
    expect(parts).toHaveLength(2);
    expect(split.transfer).toHaveLength(2);
    expect(split.transfer).toContain(parts[1]!.buffer);

    // A build says it is under way once its source is read, under its own id.
    const words: unknown[] = [];
    const build = await handleExportMessage(
      { id: 9, op: "build", job: jobOf([{ id: "s", name: "a.pdf", bytes }], srcPages("s", [1])) },
      (word) => words.push(word),
    );
    expect(build.transfer).toEqual([(build.reply.result as Uint8Array).buffer]);
    expect(words).toEqual([{ id: 9, progress: 0 }]);
  });

  it("turns failures into error replies with the failure's name", async () => {
    const cases: { name: string; request: unknown; error: { name: string; message: string | RegExp } }[] = [
      {
        name: "unknown op",
        request: { id: 1, op: "shred", bytes: junk },
        error: { name: "ExportError", message: 'The PDF build worker doesn\'t know the request "shred".' },
      },
      { name: "no op at all", request: { id: 2 }, error: { name: "ExportError", message: /doesn't know the request/ } },
      {
        name: "job without pages",
        request: { id: 3, op: "build", job: { sources: [], pages: [] } },
        error: { name: "ExportError", message: "A PDF needs at least one page." },
      },
      {
        name: "count of junk",
        request: { id: 4, op: "count", bytes: junk, name: "junk.pdf" },
        error: { name: "ExportError", message: /^Couldn't read "junk\.pdf": ./ },
      },
      {
        name: "count without a name",
        request: { id: 5, op: "count", bytes: junk, name: "" },
        error: { name: "ExportError", message: /^Couldn't read "file": / },
      },
    ];
    for (const c of cases) {
      const { reply } = await handleExportMessage(c.request);
      expect(reply.result, c.name).toBeUndefined();
      expect(reply.id, c.name).toBe((c.request as ExportRequest).id ?? -1);
      expect(reply.error?.name, c.name).toBe(c.error.name);
      if (typeof c.error.message === "string") expect(reply.error?.message, c.name).toBe(c.error.message);
      else expect(reply.error?.message, c.name).toMatch(c.error.message);
    }
  });

  it("reads a font's look from the file it holds, and asks for the bytes of any other", async () => {
    const fontPdf = (flags: number) =>
      rawPdf([
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Body-Face /FontDescriptor 5 0 R >>",
        `<< /Type /FontDescriptor /FontName /Body-Face /Flags ${flags} /ItalicAngle 0 >>`,
      ]);
    const look = (id: number, file: number, bytes?: Uint8Array) =>
      handleExportMessage({ id, op: "fontLook", file, page: 0, font: "Body-Face", ...(bytes ? { bytes } : {}) });
    const italic = (await look(1, 7, fontPdf(64))).reply;
    expect(italic).toEqual({ id: 1, result: expect.objectContaining({ italic: true }) });
    // The file held answers without its bytes, the same as with them.
    expect((await look(2, 7)).reply).toEqual({ ...italic, id: 2 });
    // Another file's number, without bytes, is not read from the file held.
    expect((await look(3, 8)).reply.error?.name).toBe("FileNotHeldError");
    // New bytes under a number replace the file held, also when its length is the same.
    expect((await look(4, 8, fontPdf(2))).reply.result).toEqual({ serif: true });
    expect((await look(5, 7)).reply.error?.name).toBe("FileNotHeldError");
  });

  it("tells encrypted files from plain ones and junk", async () => {
    const encrypted = corpusFile("empty_protected.pdf");
    expect(await isEncryptedPdf(encrypted)).toBe(true);
    expect(await isEncryptedPdf(await pdfOf(1))).toBe(false);
    expect(await isEncryptedPdf(junk)).toBe(false);
    // The key spelt with an escaped letter names the same entry.
    const escaped = Buffer.from(Buffer.from(encrypted).toString("latin1").replaceAll("/Encrypt", "/Encr#79pt"), "latin1");
    expect(escaped.includes("/Encrypt")).toBe(false);
    expect(await isEncryptedPdf(new Uint8Array(escaped))).toBe(true);
    // Its page tree sits in encrypted object streams: counting needs the plain bytes.
    expect((await failure(countPdfPages(encrypted, "p.pdf"))).message).toMatch(/^Couldn't read "p\.pdf": /);
    expect(await countPdfPages(await pdfOf(2), "p.pdf")).toBe(2);
    const enc = await handleExportMessage({ id: 1, op: "encrypted", bytes: junk });
    expect(enc.reply).toEqual({ id: 1, result: false });
  });

  it("reads the name /Encrypt whole before it takes a file for encrypted", () => {
    const cases: [string, boolean][] = [
      ["trailer << /Root 1 0 R /Encrypt 5 0 R >>", true],
      ["<</Encrypt<</Filter/Standard>>>>", true],
      ["/Encr#79pt 5 0 R", true],
      ["/#45#6E#63#72#79#70#74 5 0 R", true],
      ["ends with /Encrypt", true],
      // What compressed streams hold by chance, and other names.
      ["\x00/#\x8f\x13/E#zz/#4/Enc\xff/E", false],
      ["/EncryptMetadata false /Encrypted /Encry", false],
      ["/Encr#7", false],
      ["no slash at all", false],
    ];
    for (const [text, expected] of cases) expect(mayBeEncrypted(Buffer.from(text, "latin1")), text).toBe(expected);
  });

  it("reads past an encryption that guards only attachments; the built file keeps the attachment readable with its password", async () => {
    const file = new Uint8Array(readFileSync(new URL("./fixtures/attachments-encrypted.pdf", import.meta.url)));
    const plain = (await withoutPlainEncryption(file))!;
    expect(await isEncryptedPdf(plain)).toBe(false);
    const out = await buildPdf(jobOf([{ id: "s", name: "a.pdf", bytes: plain }], srcPages("s", [0])));
    // The attachment's bytes are still encrypted, so its encryption comes back.
    expect(await isEncryptedPdf(out)).toBe(true);
    expect(qpdfCheck(out, "attach").code).toBe(0);
    expect(detachNames(out)).toEqual(["notes.txt"]);
    // Same key, same encrypted bytes: the password still opens the attachment.
    const original = await PDFDocument.load(file, { ignoreEncryption: true });
    const built = await PDFDocument.load(out, { ignoreEncryption: true });
    const keys = ["V", "R", "O", "U", "OE", "UE", "Perms", "EFF", "StmF", "StrF"];
    const entries = (d: PDFDocument) => {
      const enc = d.context.lookup(d.context.trailerInfo.Encrypt) as PDFDict;
      return keys.map((k) => enc.get(PDFName.of(k))?.toString());
    };
    expect(entries(built)).toEqual(entries(original));
    expect(embeddedFileBytes(built)).toEqual(embeddedFileBytes(original));
    // Opened again, it reads past the encryption as before.
    expect((await readText((await withoutPlainEncryption(out))!))[0]!.text).toBe("Attachments only");
    // Beside another file's plain attachment, the key would cover both: refused.
    const other = await PDFDocument.load(keepsEverythingPdf("other.txt"));
    const mixed = jobOf(
      [
        { id: "s", name: "a.pdf", bytes: plain },
        { id: "o", name: "b.pdf", bytes: await other.save() },
      ],
      [...srcPages("s", [0]), ...srcPages("o", [0])],
    );
    expect((await failure(buildPdf(mixed))).message).toMatch(/attachments under a password of their own/);
    // Encryption that covers the pages, or nothing to drop: no copy.
    expect(await withoutPlainEncryption(corpusFile("empty_protected.pdf"))).toBeNull();
    expect(await withoutPlainEncryption(await pdfOf(1))).toBeNull();
    expect(await withoutPlainEncryption(junk)).toBeNull();
  });

  it("refuses to build from an encrypted source", async () => {
    const err = await failure(
      buildPdf(jobOf([{ id: "s", name: "locked.pdf", bytes: corpusFile("empty_protected.pdf") }], srcPages("s", [0]))),
    );
    expect(err.name).toBe("EncryptedSourceError");
    expect(err.message).toBe(
      '"locked.pdf" is encrypted. Saving pages from encrypted PDFs needs the Unlock tool, which arrives in a later update.',
    );
  });
});

describe("building", () => {
  it("fails clearly on missing sources, pages out of range and unreadable sources", async () => {
    const bytes = await pdfOf(3);
    const cases = [
      { name: "missing source", job: jobOf([], srcPages("nope", [0])), message: "A page refers to a missing source document." },
      { name: "page past the end", job: jobOf([{ id: "s", name: "three.pdf", bytes }], srcPages("s", [5])), message: '"three.pdf" has no page 6.' },
      { name: "negative page", job: jobOf([{ id: "s", name: "three.pdf", bytes }], srcPages("s", [-1])), message: '"three.pdf" has no page 0.' },
    ];
    for (const c of cases) {
      const err = await failure(buildPdf(c.job));
      expect(err.name, c.name).toBe("ExportError");
      expect(err.message, c.name).toBe(c.message);
    }
    // A source the reader can't take goes back for a repair; repaired and still unreadable, it is refused in a sentence.
    const bad = await failure(buildPdf(jobOf([{ id: "s", name: "bad.pdf", bytes: junk }], srcPages("s", [0]))));
    expect(bad).toMatchObject({ name: "DamagedSourceError", sources: ["s"] });
    const still = await failure(buildPdf(jobOf([{ id: "s", name: "bad.pdf", bytes: junk, repaired: true }], srcPages("s", [0]))));
    expect(still.name).toBe("ExportError");
    expect(still.message).toMatch(/^"bad\.pdf" can't be saved: its inner structure is too damaged to rebuild/);
  });

  it("adds the page rotation to the page's own, snapped to quarter turns", async () => {
    const cases: { own: number; add: 0 | 90 | 180 | 270; want: number }[] = [
      { own: 90, add: 90, want: 180 },
      { own: 270, add: 180, want: 90 },
      { own: 45, add: 0, want: 90 },
      { own: -90, add: 0, want: 270 },
      { own: 0, add: 270, want: 270 },
    ];
    const doc = await textPages(cases.map((_, i) => `R${i}`));
    cases.forEach((c, i) => doc.getPage(i).node.set(PDFName.of("Rotate"), PDFNumber.of(c.own)));
    const bytes = await save(doc);
    const pages = cases.map((c, i) => ({ kind: "src" as const, key: `k${i}`, srcId: "s", srcIndex: i, rotation: c.add }));
    const out = await loadBack(await buildPdf(jobOf([{ id: "s", name: "r.pdf", bytes }], pages)));
    cases.forEach((c, i) => expect(out.getPage(i).getRotation().angle, `${c.own}+${c.add}`).toBe(c.want));
    const blank = await loadBack(await buildPdf(jobOf([], [{ kind: "blank", key: "b", width: 300, height: 400, rotation: 90 }])));
    expect(blank.getPage(0).getRotation().angle).toBe(90);
    expect(blank.getPage(0).getSize()).toEqual({ width: 300, height: 400 });
  });

  it("crops against the box the renderer shows, also on odd boxes", async () => {
    const cases: { name: string; media: unknown; crop?: unknown; want: number[] }[] = [
      { name: "plain letter", media: [0, 0, 612, 792], want: [10, 722, 110, 772] },
      { name: "offset crop box", media: [0, 0, 612, 792], crop: [50, 100, 550, 700], want: [60, 630, 160, 680] },
      { name: "reversed corners", media: [612, 792, 0, 0], want: [10, 722, 110, 772] },
      { name: "crop beyond the media box", media: [0, 0, 612, 792], crop: [-100, -100, 500, 900], want: [10, 722, 110, 772] },
      { name: "crop outside the media box", media: [0, 0, 612, 792], crop: [700, 900, 800, 1000], want: [10, 722, 110, 772] },
      { name: "malformed crop box", media: [0, 0, 612, 792], crop: [0, "x", 10, 10], want: [10, 722, 110, 772] },
      { name: "malformed media box", media: [0, 0, 612], want: [10, 722, 110, 772] },
    ];
    const doc = await textPages(cases.map((_, i) => `C${i}`));
    cases.forEach((c, i) => {
      const node = doc.getPage(i).node;
      node.set(PDFName.of("MediaBox"), doc.context.obj(c.media as never));
      if (c.crop) node.set(PDFName.of("CropBox"), doc.context.obj(c.crop as never));
    });
    const bytes = await save(doc);
    const crop = { x: 10, y: 20, width: 100, height: 50 };
    const pages = cases.map((_, i) => ({ kind: "src" as const, key: `k${i}`, srcId: "s", srcIndex: i, rotation: 0 as const, crop }));
    const built = await buildPdf(jobOf([{ id: "s", name: "boxes.pdf", bytes }], pages));
    expect(qpdfCheck(built).code).toBe(0);
    const views = await readText(built);
    cases.forEach((c, i) => expect(views[i]!.view, c.name).toEqual(c.want));
  });

  it("writes document properties from meta, else keeps the source's", async () => {
    const src = await textPages(["A"]);
    src.setTitle("Source title");
    src.setAuthor("Source author");
    src.setCreator("Some writer");
    const bytes = await save(src);
    const sources = [{ id: "s", name: "a.pdf", bytes }];

    const withMeta = await PDFDocument.load(
      await buildPdf(
        jobOf(sources, srcPages("s", [0]), {
          title: "fallback",
          meta: { title: "  Mine ", author: " Ann ", subject: " ", keywords: "a, b;;c ,", creator: "" },
        }),
      ),
      { updateMetadata: false },
    );
    expect(withMeta.getTitle()).toBe("Mine");
    expect(withMeta.getAuthor()).toBe("Ann");
    expect(withMeta.getSubject()).toBeUndefined();
    expect(withMeta.getKeywords()).toBe("a b c");
    expect(withMeta.getProducer()).toBe("Vornelo PDF");
    expect(withMeta.getCreator()).toBe("Vornelo PDF");

    // A strip leaves no title behind, not even the file name; one typed after it is kept.
    const stripped = await loadBack(await buildPdf(jobOf(sources, srcPages("s", [0]), { title: "fallback", meta: { strip: true } })));
    expect(stripped.getTitle()).toBeUndefined();
    const typedAfter = await loadBack(await buildPdf(jobOf(sources, srcPages("s", [0]), { title: "fallback", meta: { title: "x", strip: true } })));
    expect(typedAfter.getTitle()).toBe("x");
    const blankTitle = await loadBack(await buildPdf(jobOf(sources, srcPages("s", [0]), { title: "fallback", meta: { title: " " } })));
    expect(blankTitle.getTitle()).toBe("fallback");

    const untouched = await loadBack(await buildPdf(jobOf(sources, srcPages("s", [0]), { title: "fallback" })));
    expect(untouched.getTitle()).toBe("Source title");
    expect(untouched.getAuthor()).toBe("Source author");
    expect(untouched.getCreator()).toBe("Some writer");
    expect(untouched.getProducer()).toBe("Vornelo PDF");
  });
});

describe("merge and split", () => {
  it("merges every page of every file in order", async () => {
    const out = await mergePdfs([
      { name: "a.pdf", bytes: await pdfOf(2, "A") },
      { name: "b.pdf", bytes: await pdfOf(3, "B") },
    ]);
    expect(qpdfCheck(out).code).toBe(0);
    expect((await readText(out)).map((p) => p.text)).toEqual(["A1", "A2", "B1", "B2", "B3"]);
    const doc = await loadBack(out);
    expect(doc.getTitle()).toBeUndefined();
    expect(doc.getProducer()).toBe("Vornelo PDF");
    expect(doc.getCreator()).toBe("Vornelo PDF");
  });

  it("names the file that can't be read", async () => {
    const err = await failure(mergePdfs([{ name: "good.pdf", bytes: await pdfOf(1) }, { name: "broken.pdf", bytes: junk }]));
    expect(err.name).toBe("ExportError");
    expect(err.message).toMatch(/^Couldn't read "broken\.pdf": /);
  });

  it("splits into one file per group and checks each group", async () => {
    const bytes = await pdfOf(3);
    const parts = await splitPdf(bytes, "three.pdf", [[0, 1], [2], [2, 0]]);
    expect(await Promise.all(parts.map(async (p) => (await readText(p)).map((t) => t.text)))).toEqual([
      ["P1", "P2"],
      ["P3"],
      ["P3", "P1"],
    ]);
    for (const p of parts) expect(qpdfCheck(p).code).toBe(0);
    const tooFar = await failure(splitPdf(bytes, "three.pdf", [[5]]));
    expect(tooFar.message).toBe('"three.pdf" has no page 6.');
    const empty = await failure(splitPdf(bytes, "three.pdf", [[0], []]));
    expect(empty.message).toBe("A PDF needs at least one page.");
  });

  it("builds every corpus file, or fails it with a read or encryption error", async () => {
    for (const name of corpusPdfs()) {
      const bytes = corpusFile(name);
      let out: Uint8Array;
      try {
        const n = await countPdfPages(bytes, name);
        const pages = srcPages("s", Array.from({ length: n }, (_, i) => i));
        out = await buildPdf(jobOf([{ id: "s", name, bytes }], pages, { flattenAnnots: true, flattenForms: true }));
      } catch (e) {
        const err = e as Error;
        expect(["ExportError", "EncryptedSourceError"], name).toContain(err.name);
        expect(err.message, name).toContain(`"${name}"`);
        continue;
      }
      // Damage in a source's own streams passes through; the build adds none.
      const check = qpdfCheck(out);
      if (check.code === 2) expect(qpdfCheck(bytes).code, `${name}: ${check.output}`).toBe(2);
    }
    // Some fifty files, each built and checked by qpdf: slow on a busy machine.
  }, 180_000);

  it("keeps a real-world file readable through a build", async () => {
    for (const name of ["doc_1_3_pages.pdf", "hello_world_rotated.pdf", "annotation-link-text-popup.pdf"]) {
      const bytes = corpusFile(name);
      const n = await countPdfPages(bytes, name);
      const out = await buildPdf(jobOf([{ id: "s", name, bytes }], srcPages("s", Array.from({ length: n }, (_, i) => i))));
      expect(qpdfCheck(out).code, name).toBe(0);
      expect((await loadBack(out)).getPageCount(), name).toBe(n);
    }
  });
});


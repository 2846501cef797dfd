// The document core in the real webview: pdf.js with its own worker and the
// /pdfjs/ resources served from the compiled-in table, and image decoding
// through the platform's decoder and canvas.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "../lib/app.js";
import { corpusPath as corpus } from "../lib/corpus.js";
import { png } from "../lib/images.js";

const repo = fileURLToPath(new URL("../..", import.meta.url));

function bmp(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + stride * height;
  const b = Buffer.alloc(size);
  b.write("BM", 0, "latin1");
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(stride * height, 34);
  for (let i = 54; i < size; i++) b[i] = (i * 7) & 0xff;
  return b;
}

// A page of Japanese text in a font that isn't embedded, encoded with the
// predefined CMap UniJIS-UCS2-H: the renderer can only read it with that
// CMap, which it fetches from /pdfjs/cmaps/.
function cjkPdf() {
  const hex = Array.from("日本語のテスト", (c) => c.codePointAt(0).toString(16).padStart(4, "0")).join("");
  const content = `BT /F1 24 Tf 72 200 Td <${hex}> Tj ET`;
  const objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R /DW 1000 >>",
    "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 6 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 740 /StemV 80 >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objs.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// The smallest well-formed GIF and lossless WebP: one pixel each.
const gif1 = Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64");
const webp1 = Buffer.from("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==", "base64");

let app;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), "vno-e2e-core-"));
  app = await launch();
});
after(async () => {
  await app?.dispose();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Runs one probe of the page's core and gives its settled record.
async function probe(name, ...args) {
  return app.driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     const core = window.__vnoCore;
     if (!core || typeof core[name] !== "function") done({ ok: false, error: "no probe " + name });
     else core[name](...args).then(done, (e) => done({ ok: false, error: String(e) }));`,
    name,
    args,
  );
}

describe("pdf.js in the webview", () => {
  it("opens a PDF read through the host, with its real worker", async () => {
    const path = join(dir, "rotated.pdf");
    copyFileSync(corpus("hello_world_rotated.pdf"), path);
    const r = await probe("openSummary", path);
    assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
    assert.equal(r.value.title, "rotated.pdf");
    assert.equal(r.value.pageCount, 5);
    assert.deepEqual(r.value.sizes[0], { width: 612, height: 792, rotate: 90 });
    assert.match(r.value.text, /Hello/);
    // Parsed in the worker module bundled under /assets/, not on the page.
    assert.equal(r.value.inPageWorker, false);
  });

  it("decodes text that needs a packed CMap from /pdfjs/cmaps/", async () => {
    const path = join(dir, "cjk.pdf");
    writeFileSync(path, cjkPdf());
    const r = await probe("openSummary", path);
    assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
    assert.deepEqual(r.value.fonts, [{ name: "KozMinPr6N-Regular", composite: true, cMap: true }]);
  });

  it("page sizes read by the host from the page tree are the renderer's, page by page", async () => {
    const path = join(dir, "page-boxes.pdf");
    copyFileSync(join(repo, "host/tests/data/pdf/page-boxes.pdf"), path);
    const r = await probe("pageBoxesSummary", path);
    assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
    const { opened, host, renderer } = r.value;
    assert.equal(renderer.length, 15);
    assert.deepEqual(host, renderer);
    assert.deepEqual(
      opened,
      renderer.map(([x0, y0, x1, y1, rotate]) => ({ width: x1 - x0, height: y1 - y0, rotate })),
    );
  });

  it("a form file reports its fields", async () => {
    const path = join(dir, "form.pdf");
    copyFileSync(corpus("annotation-tx.pdf"), path);
    const r = await probe("openSummary", path);
    assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
    assert.equal(r.value.hasForms, true);
  });
});

describe("the build worker and the host's decryption", () => {
  it("the build worker module starts from the bundle and counts pages", async () => {
    const path = join(dir, "count.pdf");
    copyFileSync(corpus("basicapi.pdf"), path);
    const r = await probe("countPages", path);
    assert.deepEqual(r, { ok: true, value: 3 });
  });

  it("an owner-password-only file opens without a question and its plain copy is unencrypted", async () => {
    const path = join(dir, "owner-only.pdf");
    copyFileSync(corpus("empty_protected.pdf"), path);
    const r = await probe("plainSummary", path);
    assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
    assert.deepEqual(r.value, { wasEncrypted: true, plainEncrypted: false, plainPages: 1, password: null });
  });
});

describe("images through the platform decoder", () => {
  const cases = [
    { name: "png", bytes: () => png(5, 3), mime: "image/png", w: 5, h: 3 },
    { name: "jpg", bytes: () => null, file: join(repo, "frontend/tests/fixtures/photo-170.jpg"), mime: "image/jpeg", w: 170, h: 170 },
    { name: "bmp", bytes: () => bmp(6, 4), mime: "image/png", w: 6, h: 4 },
    { name: "gif", bytes: () => gif1, mime: "image/png", w: 1, h: 1 },
    { name: "webp", bytes: () => webp1, mime: "image/png", w: 1, h: 1 },
  ];
  for (const c of cases) {
    it(`${c.name}: decoded to its pixel size, re-encoded as PNG unless PNG or JPEG`, async () => {
      const path = join(dir, `picture.${c.name}`);
      if (c.file) copyFileSync(c.file, path);
      else writeFileSync(path, c.bytes());
      const r = await probe("imageSummary", path);
      assert.equal(r.ok, true, `${r.error}\n${r.stack ?? ""}`);
      assert.deepEqual([r.value.mime, r.value.w, r.value.h], [c.mime, c.w, c.h]);
      if (c.mime === "image/png") assert.deepEqual(r.value.head, [137, 80, 78, 71]);

      const page = await probe("imagePageSummary", path);
      assert.equal(page.ok, true, page.error);
      assert.deepEqual(page.value.sizes, [{ width: c.w * 0.75, height: c.h * 0.75, rotate: 0 }]);
    });
  }
});

// Writes the hostile PDFs the PDF fuzz targets start from, too large to
// keep in the repository: page trees 30,000 and 50,000 levels deep, a
// predictor whose rows are two gigabytes, and a book cut short.
// Usage: node host/fuzz/make_seeds.mjs <folder>
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

// Numbered objects (object 1 the catalog): text, or {dict, data} for a stream.
function file(objects) {
  const parts = [Buffer.from("%PDF-1.7\n", "latin1")];
  let size = parts[0].length;
  const push = (b) => {
    parts.push(b);
    size += b.length;
  };
  const offsets = objects.map((o, i) => {
    const at = size;
    if (typeof o === "string") push(Buffer.from(`${i + 1} 0 obj\n${o}\nendobj\n`, "latin1"));
    else {
      push(Buffer.from(`${i + 1} 0 obj\n<< ${o.dict} /Length ${o.data.length} >>\nstream\n`, "latin1"));
      push(o.data);
      push(Buffer.from("\nendstream\nendobj\n", "latin1"));
    }
    return at;
  });
  const xref = size;
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) tail += `${String(off).padStart(10, "0")} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  push(Buffer.from(tail, "latin1"));
  return Buffer.concat(parts);
}

function deepTree(levels) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>"];
  for (let i = 0; i < levels; i++)
    objects.push(`<< /Type /Pages /Kids [${i + 3} 0 R] /Count 1${i ? ` /Parent ${i + 1} 0 R` : ""} >>`);
  objects.push(`<< /Type /Page /Parent ${levels + 1} 0 R /MediaBox [0 0 200 200] >>`);
  return file(objects);
}

function predictor() {
  const rows = Buffer.alloc(16 * 49, 0x80);
  const parms = "/DecodeParms << /Predictor 15 /Columns 2147483647 >>";
  return file([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 4 0 R /Fm0 5 0 R >> >> /Contents 6 0 R >>",
    {
      dict: `/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode ${parms}`,
      data: deflateSync(rows),
    },
    {
      dict: `/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null << /Predictor 15 /Columns 2147483647 >>]`,
      data: Buffer.from(deflateSync("0 0 1 rg 0 0 5 5 re f").toString("hex") + ">", "latin1"),
    },
    { dict: "", data: Buffer.from("q 100 0 0 100 0 0 cm /Im0 Do Q /Fm0 Do", "latin1") },
  ]);
}

// Sixty pages of text, linearized by qpdf and cut at 40%: the catalog and
// the first cross-reference section survive, the page tree doesn't, so the
// repaired document has no pages.
function truncatedBook() {
  const n = 60;
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  for (let i = 0; i < n; i++) {
    let text = "";
    for (let l = 0; l < 40; l++) text += `BT /F1 10 Tf 40 ${760 - l * 18} Td (Page ${i + 1} line ${l + 1}) Tj ET\n`;
    objects.push({ dict: "", data: Buffer.from(text, "latin1") });
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${n} >>`;
  const work = mkdtempSync(join(tmpdir(), "vno-seeds-"));
  try {
    writeFileSync(join(work, "book.pdf"), file(objects));
    execFileSync("qpdf", ["--linearize", join(work, "book.pdf"), join(work, "linear.pdf")]);
    const whole = readFileSync(join(work, "linear.pdf"));
    return whole.subarray(0, Math.floor(whole.length * 0.4));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const dir = process.argv[2];
if (!dir) throw new Error("usage: make_seeds.mjs <folder>");
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, "deep-tree-30000.pdf"), deepTree(30000));
writeFileSync(join(dir, "deep-tree-50000.pdf"), deepTree(50000));
writeFileSync(join(dir, "predictor-columns.pdf"), predictor());
writeFileSync(join(dir, "truncated-book.pdf"), truncatedBook());

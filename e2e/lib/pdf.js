// Small PDFs written by hand for the end-to-end tests, and what a saved
// file holds, read back with qpdf.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

// A PDF whose pages are `specs`: {w, h, rotate, ops, resources} with ops a
// content stream and resources an optional resource dictionary.
export function makePdf(specs) {
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", null];
  const kids = [];
  for (const s of specs) {
    const content = s.ops;
    objs.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const contentId = objs.length;
    objs.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${s.w} ${s.h}] /Rotate ${s.rotate || 0} /Contents ${contentId} 0 R${s.resources ? ` /Resources ${s.resources}` : ""} >>`,
    );
    kids.push(`${objs.length} 0 R`);
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  let out = "%PDF-1.7\n";
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A PDF of numbered objects (object 1 the catalog): each either a dictionary
// or other object as text, or {dict, data} for a stream (data a Buffer or
// text; /Length is added).
// `trailer`: the trailer's entries besides /Size and /Root.
export function buildPdf(objects, trailer = "") {
  const parts = [Buffer.from("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let size = parts[0].length;
  const offsets = [];
  const push = (b) => {
    const buf = typeof b === "string" ? Buffer.from(b, "latin1") : b;
    parts.push(buf);
    size += buf.length;
  };
  objects.forEach((o, i) => {
    offsets.push(size);
    if (typeof o === "string") {
      push(`${i + 1} 0 obj\n${o}\nendobj\n`);
    } else {
      const data = typeof o.data === "string" ? Buffer.from(o.data, "latin1") : o.data;
      push(`${i + 1} 0 obj\n<< ${o.dict || ""} /Length ${data.length} >>\nstream\n`);
      push(data);
      push("\nendstream\nendobj\n");
    }
  });
  const xref = size;
  push(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  push(offsets.map((off) => `${String(off).padStart(10, "0")} 00000 n \n`).join(""));
  push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R ${trailer}>>\nstartxref\n${xref}\n%%EOF\n`);
  return Buffer.concat(parts);
}

// `count` letter pages, each with one line naming it in Helvetica: a long
// document that costs nothing to draw, so what its size costs shows alone.
export function plainPagesPdf(count) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  for (let i = 1; i <= count; i++) {
    objects.push({ data: `BT /F1 24 Tf 72 700 Td (Page ${i} of ${count}) Tj ET` });
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${count} >>`;
  return buildPdf(objects);
}

// Page widths in page order, read from the file with qpdf.
export function pageWidths(path) {
  const r = spawnSync("qpdf", ["--json=1", "--json-key=pages", "--json-key=objects", path], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  const json = JSON.parse(r.stdout);
  return json.pages.map((p) => {
    const obj = json.objects[p.object];
    const box = obj.value ? obj.value["/MediaBox"] : obj["/MediaBox"];
    return box[2] - box[0];
  });
}

// One page per label, each showing its label in Helvetica, so pdftotext
// tells the pages apart.
export function labelledPdf(labels, { w = 300, h = 300 } = {}) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  for (const label of labels) {
    objects.push({ data: `BT /F1 24 Tf 40 ${h / 2} Td (${label}) Tj ET` });
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`,
    );
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  return buildPdf(objects);
}

// PDFs written object by object, for document-level structures pdf-lib has
// no builder for (layers, structure trees, output intents, Type 3 fonts),
// and the independent readers the tests check saved files with.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** Objects numbered from 1 (the catalog): a dictionary as text, or a stream {dict, data}. */
export type RawObject = string | { dict: string; data: string };

/** `trailer`: the trailer's entries besides /Size and /Root. */
export function rawPdf(objects: readonly RawObject[], trailer = "/Info << /Title (Kept title) >>"): Uint8Array {
  let out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    if (typeof o === "string") out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    else out += `${i + 1} 0 obj\n<< ${o.dict} /Length ${o.data.length} >>\nstream\n${o.data}\nendstream\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R ${trailer} >>\nstartxref\n${xref}\n%%EOF\n`;
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

/**
 * Two pages, each a tagged paragraph; page 1 also a red band over its lower
 * half in a layer hidden by default. The catalog holds an attachment, the
 * layer, the structure tree, an output intent, a language and an entry no
 * reader knows.
 */
export function keepsEverythingPdf(attachment = "notes.txt"): Uint8Array {
  return rawPdf([
    `<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 10 0 R >> /OCProperties << /OCGs [8 0 R] /D << /Order [8 0 R] /OFF [8 0 R] >> >> /StructTreeRoot 11 0 R /MarkInfo << /Marked true >> /OutputIntents [13 0 R] /Lang (en-GB) /VnoPrivate << /Kept true >> >>`,
    "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> /Properties << /L0 8 0 R >> >> /StructParents 0 >>",
    { dict: "", data: "/P <</MCID 0>> BDC BT /F1 20 Tf 20 150 Td (Tagged one) Tj ET EMC /OC /L0 BDC 1 0 0 rg 0 0 200 100 re f EMC" },
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> /StructParents 1 >>",
    { dict: "", data: "/P <</MCID 0>> BDC BT /F1 20 Tf 20 150 Td (Tagged two) Tj ET EMC" },
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    "<< /Type /OCG /Name (Hidden photo) >>",
    { dict: "/Type /EmbeddedFile", data: "attached notes" },
    `<< /Names [(${attachment}) 12 0 R] >>`,
    "<< /Type /StructTreeRoot /K [14 0 R 15 0 R] /ParentTree 16 0 R /ParentTreeNextKey 2 >>",
    `<< /Type /Filespec /F (${attachment}) /UF (${attachment}) /EF << /F 9 0 R >> >>`,
    "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) >>",
    "<< /Type /StructElem /S /P /P 11 0 R /Pg 3 0 R /K 0 >>",
    "<< /Type /StructElem /S /P /P 11 0 R /Pg 5 0 R /K 0 >>",
    "<< /Nums [0 [14 0 R] 1 [15 0 R]] >>",
  ]);
}

function withFile<T>(bytes: Uint8Array, run: (path: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "vno-raw-"));
  try {
    const path = join(dir, "file.pdf");
    writeFileSync(path, bytes);
    return run(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The attachments' names, as poppler lists them. */
export function detachNames(bytes: Uint8Array): string[] {
  return withFile(bytes, (path) => {
    const text = execFileSync("pdfdetach", ["-list", path], { encoding: "utf8" });
    return text
      .split("\n")
      .slice(1)
      .map((l) => l.replace(/^\s*\d+:\s*/, "").trim())
      .filter((l) => l !== "");
  });
}

/** The file as qpdf's JSON: the objects by "n 0 R" key and the pages' object keys. */
export function qpdfJson(bytes: Uint8Array): { objects: Record<string, unknown>; pages: string[] } {
  return withFile(bytes, (path) => {
    const r = spawnSync("qpdf", ["--json=2", "--json-key=qpdf", "--json-key=pages", path], { encoding: "utf8", maxBuffer: 64 << 20 });
    if (r.status !== 0 && r.status !== 3) throw new Error(r.stderr);
    const json = JSON.parse(r.stdout);
    const objects: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(json.qpdf[1] as Record<string, { value?: unknown; stream?: { dict: unknown } }>)) {
      if (k.startsWith("obj:")) objects[k.slice(4)] = v.value ?? v.stream?.dict;
    }
    objects.trailer = (json.qpdf[1].trailer as { value: unknown }).value;
    return { objects, pages: (json.pages as { object: string }[]).map((p) => p.object) };
  });
}

/** RGB pixels of page `page` (1-based) drawn by poppler at `dpi`. */
export function popplerPixels(bytes: Uint8Array, page = 1, dpi = 72): { width: number; height: number; rgb: Uint8Array } {
  return withFile(bytes, (path) => {
    execFileSync("pdftoppm", ["-f", String(page), "-l", String(page), "-r", String(dpi), path, join(path, "..", "p")]);
    const name = execFileSync("ls", [join(path, "..")], { encoding: "utf8" })
      .split("\n")
      .find((n) => n.endsWith(".ppm"))!;
    const data = readFileSync(join(path, "..", name));
    // P6 header: magic, width, height, maximum value, each followed by one blank.
    const fields: string[] = [];
    let at = 0;
    while (fields.length < 4) {
      let token = "";
      while (/\s/.test(String.fromCharCode(data[at]!))) at++;
      while (!/\s/.test(String.fromCharCode(data[at]!))) token += String.fromCharCode(data[at++]!);
      fields.push(token);
    }
    at++;
    return { width: Number(fields[1]), height: Number(fields[2]), rgb: new Uint8Array(data.subarray(at)) };
  });
}

export function pixelAt(img: { width: number; rgb: Uint8Array }, x: number, y: number): [number, number, number] {
  const i = (y * img.width + x) * 3;
  return [img.rgb[i]!, img.rgb[i + 1]!, img.rgb[i + 2]!];
}

/**
 * One page whose resources (shared by the page tree) hold a form XObject and
 * a Type 3 font that have none of their own; the page draws one of them.
 * The form draws a red image over the lower half, the font's glyph a blue
 * one over the upper half, each named only in the resources it inherits.
 */
export function inheritedResourcesPdf(uses: "form" | "type3"): Uint8Array {
  return rawPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /Fm 5 0 R /Red 6 0 R /Blue 7 0 R >> /Font << /T3 8 0 R >> >> >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    { dict: "", data: uses === "form" ? "/Fm Do" : "BT /T3 1 Tf 0 0 Td (a) Tj ET" },
    { dict: "/Type /XObject /Subtype /Form /BBox [0 0 200 200]", data: "q 200 0 0 100 0 0 cm /Red Do Q" },
    { dict: "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", data: "\xff\x00\x00" },
    { dict: "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", data: "\x00\x00\xff" },
    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 200 200] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 9 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [200] >>",
    { dict: "", data: "200 0 d0 q 200 0 0 100 0 100 cm /Blue Do Q" },
  ]);
}

/**
 * Two pages holding what a save must carry one level below the catalog:
 * an information dictionary with keys of other programs; a form with a
 * calculation order, signature flags, a quadding, an XFA packet, a field
 * on each page, a field with no widget and one whose only widget no page
 * lists, a signature field with its value, a bordered checkbox and one
 * turned by /MK /R 90; an article thread with a bead on each page.
 */
export function entriesPdf(): Uint8Array {
  const box = (color: string, w: number, h: number) => `q ${color} RG 2 w 1 1 ${w - 2} ${h - 2} re S Q`;
  return rawPdf(
    [
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 12 0 R 13 0 R] /CO [6 0 R 8 0 R 7 0 R] /SigFlags 3 /Q 1 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 14 0 R /ZaDb 15 0 R >> >> /XFA 16 0 R >> /Threads [17 0 R] >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /Font << /F1 14 0 R >> >> /Annots [6 0 R 9 0 R 10 0 R 12 0 R] /B [18 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /Font << /F1 14 0 R >> >> /Annots [7 0 R] /B [19 0 R] >>",
      { dict: "", data: "BT /F1 12 Tf 10 180 Td (Entries) Tj ET" },
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (total) /V (10) /Rect [10 150 90 170] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (second) /V (on two) /Rect [10 150 90 170] /P 4 0 R /DA (/Helv 10 Tf 0 g) >>",
      "<< /FT /Tx /T (hidden) /V (42) >>",
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 11 0 R /Rect [0 0 0 0] /F 2 /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (boxed) /V /Off /AS /Off /Rect [20 20 60 60] /MK << /BC [1 0 0] /BG [1 1 0] >> /BS << /W 2 >> /DA (/ZaDb 0 Tf 0 g) /AP << /N << /Yes 20 0 R /Off 21 0 R >> >> /P 3 0 R >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] /Contents <3082> /Name (Ann Signer) /M (D:20240101000000Z) >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (turned) /V /Off /AS /Off /Rect [100 20 140 80] /MK << /R 90 /BC [0 0 1] /CA (4) >> /DA (/ZaDb 0 Tf 0 g) /AP << /N << /Yes 22 0 R /Off 23 0 R >> >> /P 3 0 R >>",
      "<< /FT /Tx /T (ref) /V (ref value) /Kids [24 0 R] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
      {
        dict: "",
        data: '<xdp:xdp xmlns:xdp="http://ns.adobe.com/xdp/"><xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data><form><total>10</total></form></xfa:data></xfa:datasets></xdp:xdp>',
      },
      "<< /Type /Thread /F 18 0 R /I << /Title (Story) >> >>",
      "<< /Type /Bead /T 17 0 R /N 19 0 R /V 19 0 R /P 3 0 R /R [0 0 200 100] >>",
      "<< /Type /Bead /N 18 0 R /V 18 0 R /P 4 0 R /R [0 100 200 200] >>",
      { dict: "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Resources << /Font << /ZaDb 15 0 R >> >>", data: `q 1 1 0 rg 0 0 40 40 re f Q ${box("1 0 0", 40, 40)} BT /ZaDb 30 Tf 6 8 Td (4) Tj ET` },
      { dict: "/Type /XObject /Subtype /Form /BBox [0 0 40 40]", data: `q 1 1 0 rg 0 0 40 40 re f Q ${box("1 0 0", 40, 40)}` },
      { dict: "/Type /XObject /Subtype /Form /BBox [0 0 60 40] /Matrix [0 1 -1 0 0 0] /Resources << /Font << /ZaDb 15 0 R >> >>", data: `${box("0 0 1", 60, 40)} BT /ZaDb 30 Tf 14 8 Td (4) Tj ET` },
      { dict: "/Type /XObject /Subtype /Form /BBox [0 0 60 40] /Matrix [0 1 -1 0 0 0]", data: box("0 0 1", 60, 40) },
      "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [0 0 10 10] >>",
    ],
    "/Info << /Title (Entries) /Company (Acme Ltd) /SourceModified (D:20200101000000) /Trapped /False /CreationDate (D:20190101000000Z) /ModDate (D:20190101000000Z) >>",
  );
}

/**
 * One page with "Repaired" on it that poppler, qpdf and pdf.js read but
 * pdf-lib can't: a catalog without /Type, or one holding a malformed
 * number. Either way the cross-reference table points nowhere, so every
 * reader has to rebuild it from the objects.
 */
export function damagedPdf(kind: "untyped catalog" | "malformed catalog"): Uint8Array {
  const catalog = kind === "untyped catalog" ? "<< /Pages 2 0 R /Lang (en-GB) >>" : "<< /Type /Catalog /Pages 2 0 R /Lang (en-GB) /Version 1.2.3 >>";
  const bytes = rawPdf([
    catalog,
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    { dict: "", data: "BT /F1 20 Tf 20 100 Td (Repaired) Tj ET" },
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ]);
  const text = new TextDecoder("latin1").decode(bytes).replace(/\d{10} 00000 n/g, "0000000003 00000 n").replace(/startxref\n\d+/, "startxref\n9");
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

/**
 * A white page with two checkboxes, off: "boxed" at (20, 20)-(60, 60) with a
 * red 2-point border on yellow, "turned" at (100, 20)-(140, 80) with a blue
 * border and /MK /R 90; with or without appearances of their own. With
 * them, the on states draw a green square, so a kept drawing shows.
 */
export function buttonsPdf(ownLooks: boolean): Uint8Array {
  const ap = (first: number) => (ownLooks ? `/AP << /N << /Yes ${first} 0 R /Off ${first + 1} 0 R >> >>` : "");
  const looks: RawObject[] = ownLooks
    ? [
        { dict: "/Type /XObject /Subtype /Form /BBox [0 0 40 40]", data: "0 1 0 rg 5 5 30 30 re f" },
        { dict: "/Type /XObject /Subtype /Form /BBox [0 0 40 40]", data: "1 0 0 RG 2 w 1 1 38 38 re S" },
        { dict: "/Type /XObject /Subtype /Form /BBox [0 0 60 40] /Matrix [0 1 -1 0 40 0]", data: "0 1 0 rg 5 5 50 30 re f" },
        { dict: "/Type /XObject /Subtype /Form /BBox [0 0 60 40] /Matrix [0 1 -1 0 40 0]", data: "0 0 1 RG 1 w 0.5 0.5 59 39 re S" },
      ]
    : [];
  return rawPdf([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/ZaDb 0 Tf 0 g) >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>",
    `<< /Type /Annot /Subtype /Widget /FT /Btn /T (boxed) /V /Off /AS /Off /Rect [20 20 60 60] /MK << /BC [1 0 0] /BG [1 1 0] >> /BS << /W 2 >> /P 3 0 R ${ap(6)} >>`,
    `<< /Type /Annot /Subtype /Widget /FT /Btn /T (turned) /V /Off /AS /Off /Rect [100 20 140 80] /MK << /R 90 /BC [0 0 1] /CA (4) >> /P 3 0 R ${ap(8)} >>`,
    ...looks,
  ]);
}

/**
 * A form the writer's own flattening fails on: a checked checkbox with no
 * appearance at all (at 20, 20-60, 60), and a radio group with /Opt whose
 * states are the choices' numbers, the second chosen (each button draws
 * green when on, at 100 and 140, 20-130/170, 50). The page has /Rotate 45.
 */
export function flattenFormPdf(): Uint8Array {
  const on = { dict: "/Type /XObject /Subtype /Form /BBox [0 0 30 30]", data: "0 1 0 rg 0 0 30 30 re f" };
  const off = { dict: "/Type /XObject /Subtype /Form /BBox [0 0 30 30]", data: "0 0 1 RG 1 w 0.5 0.5 29 29 re S" };
  return rawPdf([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/ZaDb 0 Tf 0 g) >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Rotate 45 /Annots [4 0 R 6 0 R 7 0 R] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [20 20 60 60] /MK << /BC [0 0 0] >> /P 3 0 R >>",
    "<< /FT /Btn /Ff 49152 /T (Group1) /Opt [(Left) (Right)] /V /1 /Kids [6 0 R 7 0 R] >>",
    "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [100 20 130 50] /AS /Off /AP << /N << /0 8 0 R /Off 9 0 R >> >> /P 3 0 R >>",
    "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [140 20 170 50] /AS /1 /AP << /N << /1 10 0 R /Off 11 0 R >> >> /P 3 0 R >>",
    on,
    off,
    on,
    off,
  ]);
}

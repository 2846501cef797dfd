// The Word document the PDF-to-Word conversion writes: a minimal
// WordprocessingML package (transitional vocabulary) with one section, two
// paragraph styles, core and extended properties and the page images as
// media. The XML is written here as text; fflate makes the ZIP container.
// Pure: no DOM, so it runs in Node tests and in a worker alike.
import { strToU8, zipSync, type Zippable } from "fflate";

export interface ParagraphRun {
  /** May hold tab characters. */
  text: string;
  /** Font size in points; 0 or absent means none. */
  size?: number;
  bold?: boolean;
  italic?: boolean;
}

export interface DocxTextBlock {
  kind: "p";
  heading: boolean;
  runs: ParagraphRun[];
}

export interface DocxImageBlock {
  kind: "img";
  data: Uint8Array;
  /** "image/png"; anything else is written as JPEG. */
  mime: string;
  /** Size on the page in points. */
  width: number;
  height: number;
}

export type DocxBlock = DocxTextBlock | DocxImageBlock;

export interface DocxContent {
  title?: string | null;
  /** PDF points, for the whole document. */
  pageWidth: number;
  pageHeight: number;
  pages: { blocks: DocxBlock[] }[];
}

const ns = {
  w: "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
  r: "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
  wp: "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
  a: "http://schemas.openxmlformats.org/drawingml/2006/main",
  pic: "http://schemas.openxmlformats.org/drawingml/2006/picture",
  cp: "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
  dc: "http://purl.org/dc/elements/1.1/",
  dcterms: "http://purl.org/dc/terms/",
  dcmitype: "http://purl.org/dc/dcmitype/",
  xsi: "http://www.w3.org/2001/XMLSchema-instance",
  contentTypes: "http://schemas.openxmlformats.org/package/2006/content-types",
  packageRels: "http://schemas.openxmlformats.org/package/2006/relationships",
  extended: "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
};

const relType = (type: string) => `${ns.r}/${type}`;
const coreRelType = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

const appName = "Vornelo PDF";
const marginPt = 54;
const marginTwips = String(marginPt * 20);

// XML 1.0 has no way to write these characters at all, not even as
// references; a single one left in makes a word processor refuse the file.
const forbiddenXmlChars =
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function escapeXml(text: string): string {
  return text
    .replace(forbiddenXmlChars, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

const twips = (pt: number) => Math.round(pt * 20);
const emu = (pt: number) => Math.round(pt * 12700);
const halfPoints = (pt: number) => Math.min(288, Math.max(8, Math.round(pt * 2)));

const xmlPart = (root: string) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n${root}`;

function runXml(run: ParagraphRun): string {
  let props = "";
  if (run.bold) props += "<w:b/><w:bCs/>";
  if (run.italic) props += "<w:i/><w:iCs/>";
  if (run.size) {
    const hp = halfPoints(run.size);
    props += `<w:sz w:val="${hp}"/><w:szCs w:val="${hp}"/>`;
  }
  let body = props ? `<w:rPr>${props}</w:rPr>` : "";
  run.text.split("\t").forEach((piece, i) => {
    if (i > 0) body += "<w:tab/>";
    if (piece !== "") body += `<w:t xml:space="preserve">${escapeXml(piece)}</w:t>`;
  });
  return `<w:r>${body}</w:r>`;
}

function imageXml(n: number, fileName: string, cx: number, cy: number): string {
  return (
    `<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">` +
    `<wp:extent cx="${cx}" cy="${cy}"/>` +
    `<wp:docPr id="${n}" name="Picture ${n}"/>` +
    `<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>` +
    `<a:graphic><a:graphicData uri="${ns.pic}"><pic:pic>` +
    `<pic:nvPicPr><pic:cNvPr id="${n}" name="${fileName}"/><pic:cNvPicPr/></pic:nvPicPr>` +
    `<pic:blipFill><a:blip r:embed="rIdImg${n}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>` +
    `<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm>` +
    `<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>` +
    `</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>`
  );
}

interface MediaEntry {
  name: string;
  data: Uint8Array;
}

function bodyXml(content: DocxContent, media: MediaEntry[]): string {
  const contentWidth = Math.max(72, content.pageWidth - 2 * marginPt);
  const contentHeight = Math.max(72, content.pageHeight - 2 * marginPt);
  const paragraphs: string[] = [];
  content.pages.forEach((page, pageIndex) => {
    if (pageIndex > 0) paragraphs.push('<w:p><w:r><w:br w:type="page"/></w:r></w:p>');
    for (const block of page.blocks) {
      if (block.kind === "p") {
        if (!block.runs.some((run) => run.text.trim() !== "")) continue;
        const style = block.heading ? '<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>' : "";
        const runs = block.runs.filter((run) => run.text !== "").map(runXml).join("");
        paragraphs.push(`<w:p>${style}${runs}</w:p>`);
      } else {
        const n = media.length + 1;
        const name = `image${n}.${block.mime === "image/png" ? "png" : "jpeg"}`;
        media.push({ name, data: block.data });
        // Pictures shrink to fit between the margins and never grow.
        const scale = Math.min(1, contentWidth / block.width, contentHeight / block.height);
        const cx = emu(Math.max(1, block.width * scale));
        const cy = emu(Math.max(1, block.height * scale));
        paragraphs.push(imageXml(n, name, cx, cy));
      }
    }
  });
  if (paragraphs.length === 0) paragraphs.push("<w:p/>");

  const orient = content.pageWidth > content.pageHeight ? ' w:orient="landscape"' : "";
  const sect =
    `<w:sectPr><w:pgSz w:w="${twips(content.pageWidth)}" w:h="${twips(content.pageHeight)}"${orient}/>` +
    `<w:pgMar w:top="${marginTwips}" w:right="${marginTwips}" w:bottom="${marginTwips}" w:left="${marginTwips}" ` +
    `w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>`;
  return paragraphs.join("") + sect;
}

const contentTypesXml = xmlPart(
  `<Types xmlns="${ns.contentTypes}">` +
    `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
    `<Default Extension="xml" ContentType="application/xml"/>` +
    `<Default Extension="png" ContentType="image/png"/>` +
    `<Default Extension="jpeg" ContentType="image/jpeg"/>` +
    `<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>` +
    `<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>` +
    `<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>` +
    `<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>` +
    `</Types>`,
);

const packageRelsXml = xmlPart(
  `<Relationships xmlns="${ns.packageRels}">` +
    `<Relationship Id="rId1" Type="${relType("officeDocument")}" Target="word/document.xml"/>` +
    `<Relationship Id="rId2" Type="${coreRelType}" Target="docProps/core.xml"/>` +
    `<Relationship Id="rId3" Type="${relType("extended-properties")}" Target="docProps/app.xml"/>` +
    `</Relationships>`,
);

const appXml = xmlPart(`<Properties xmlns="${ns.extended}"><Application>${appName}</Application></Properties>`);

const stylesXml = xmlPart(
  `<w:styles xmlns:w="${ns.w}">` +
    `<w:docDefaults><w:rPrDefault><w:rPr>` +
    `<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>` +
    `<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/>` +
    `</w:rPr></w:rPrDefault>` +
    `<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault>` +
    `</w:docDefaults>` +
    `<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>` +
    `<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>` +
    `<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>` +
    `<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr>` +
    `<w:rPr><w:b/><w:bCs/></w:rPr></w:style>` +
    `</w:styles>`,
);

function coreXml(title: string, now: Date): string {
  const stamp = now.toISOString().replace(/\.\d+Z$/, "Z");
  const escapedTitle = escapeXml(title);
  return xmlPart(
    `<cp:coreProperties xmlns:cp="${ns.cp}" xmlns:dc="${ns.dc}" xmlns:dcterms="${ns.dcterms}" ` +
      `xmlns:dcmitype="${ns.dcmitype}" xmlns:xsi="${ns.xsi}">` +
      (escapedTitle ? `<dc:title>${escapedTitle}</dc:title>` : "") +
      `<dc:creator>${appName}</dc:creator>` +
      `<dcterms:created xsi:type="dcterms:W3CDTF">${stamp}</dcterms:created>` +
      `<dcterms:modified xsi:type="dcterms:W3CDTF">${stamp}</dcterms:modified>` +
      `</cp:coreProperties>`,
  );
}

function documentRelsXml(media: readonly MediaEntry[]): string {
  return xmlPart(
    `<Relationships xmlns="${ns.packageRels}">` +
      `<Relationship Id="rIdStyles" Type="${relType("styles")}" Target="styles.xml"/>` +
      media
        .map((m, i) => `<Relationship Id="rIdImg${i + 1}" Type="${relType("image")}" Target="media/${m.name}"/>`)
        .join("") +
      `</Relationships>`,
  );
}

/** The DOCX file's bytes. `now` is the time written into the core properties. */
export function buildDocx(content: DocxContent, now: Date = new Date()): Uint8Array {
  const media: MediaEntry[] = [];
  const body = bodyXml(content, media);
  const documentXml = xmlPart(
    `<w:document xmlns:w="${ns.w}" xmlns:r="${ns.r}" xmlns:wp="${ns.wp}" xmlns:a="${ns.a}" xmlns:pic="${ns.pic}">` +
      `<w:body>${body}</w:body></w:document>`,
  );
  // Word processors look for the content types first; the order of the keys
  // here is the order of the entries in the archive.
  const entries: Zippable = {
    "[Content_Types].xml": strToU8(contentTypesXml),
    "_rels/.rels": strToU8(packageRelsXml),
    "docProps/core.xml": strToU8(coreXml(content.title ?? "", now)),
    "docProps/app.xml": strToU8(appXml),
    "word/document.xml": strToU8(documentXml),
    "word/styles.xml": strToU8(stylesXml),
    "word/_rels/document.xml.rels": strToU8(documentRelsXml(media)),
  };
  // Pictures are compressed already; deflating them again only costs time.
  for (const m of media) entries[`word/media/${m.name}`] = [m.data, { level: 0 }];
  return zipSync(entries, { level: 6 });
}

// Small PDFs with the kinds of CJK fonts that once left a page blank for
// good in the webview: a predefined Unicode CMap on a font that isn't
// embedded, an embedded CID TrueType font beside such a one, and a subset
// font whose ToUnicode CMap holds codes outside its code space. Each page
// also holds a coloured square, so a test can tell a drawn page by its pixels.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { buildPdf } from "./pdf.js";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
// A TrueType font the front end already ships (Open Font License).
const latoPath = join(repo, "frontend", "node_modules", "@expo-google-fonts", "lato", "400Regular", "Lato_400Regular.ttf");

const W = 300;
const H = 200;
// The square fills the page's lower left quarter (PDF y grows upwards).
const square = ([r, g, b]) => `${r} ${g} ${b} rg 0 0 ${W / 2} ${H / 2} re f`;

function onePage(fonts, text, colour, extra = []) {
  const content = `${square(colour)} BT ${text} ET`;
  const fontRes = Object.keys(fonts)
    .map((name, i) => `/${name} ${5 + i} 0 R`)
    .join(" ");
  return buildPdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << ${fontRes} >> >> /Contents 4 0 R >>`,
    { data: content },
    ...Object.values(fonts),
    ...extra,
  ]);
}

const cidInfo = (ordering, supplement) => `<< /Registry (Adobe) /Ordering (${ordering}) /Supplement ${supplement} >>`;

// Object numbers below are fixed by their place in the list given to onePage.
function nonEmbeddedCid(name, cmap, ordering, supplement, descendant, descriptor) {
  return [
    `<< /Type /Font /Subtype /Type0 /BaseFont /${name} /Encoding /${cmap} /DescendantFonts [${descendant} 0 R] >>`,
    `<< /Type /Font /Subtype /CIDFontType0 /BaseFont /${name} /CIDSystemInfo ${cidInfo(ordering, supplement)} /FontDescriptor ${descriptor} 0 R /DW 1000 >>`,
    `<< /Type /FontDescriptor /FontName /${name} /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>`,
  ];
}

// An embedded CID TrueType font (the whole of Lato): Type0 font, CID font,
// descriptor and font file, the last three to go at the object numbers given.
function embeddedCidTrueType(name, ordering, supplement, { cid, descriptor, file, toUnicode }) {
  const lato = readFileSync(latoPath);
  return [
    `<< /Type /Font /Subtype /Type0 /BaseFont /${name} /Encoding /Identity-H /DescendantFonts [${cid} 0 R] /ToUnicode ${toUnicode} 0 R >>`,
    `<< /Type /Font /Subtype /CIDFontType2 /BaseFont /${name} /CIDSystemInfo ${cidInfo(ordering, supplement)} /FontDescriptor ${descriptor} 0 R /CIDToGIDMap /Identity /DW 1000 >>`,
    `<< /Type /FontDescriptor /FontName /${name} /Flags 4 /FontBBox [-200 -250 1100 950] /ItalicAngle 0 /Ascent 950 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 ${file} 0 R >>`,
    { dict: `/Length1 ${lato.length}`, data: lato },
  ];
}

export const stallFixtures = [
  {
    name: "a non-embedded Chinese font with the UniGB-UTF16-H CMap",
    colour: [1, 0, 0],
    text: "\u4f60\u597d",
    build() {
      // 5: Type0 font, 6: its CID font, 7: the descriptor.
      const [type0, cid, desc] = nonEmbeddedCid("STSong-Light", "UniGB-UTF16-H", "GB1", 4, 6, 7);
      return onePage({ F1: type0 }, "/F1 36 Tf 160 40 Td <4F60597D> Tj", this.colour, [cid, desc]);
    },
  },
  {
    name: "an embedded CID TrueType font beside a non-embedded Japanese font with UniJIS-UTF16-H",
    colour: [0, 0.8, 0],
    text: "Ab\u65e5\u672c",
    build() {
      // 5: the embedded Type0 font (its CID font, descriptor and file at 7 to 9),
      // 6: the non-embedded one (10 and 11), 12: ToUnicode of the embedded one.
      const [embedded, ...embeddedParts] = embeddedCidTrueType("Lato-Regular", "Identity", 0, { cid: 7, descriptor: 8, file: 9, toUnicode: 12 });
      const [jis, jisCid, jisDesc] = nonEmbeddedCid("KozMinPr6N-Regular", "UniJIS-UTF16-H", "Japan1", 6, 10, 11);
      const toUnicode = unicodeCMap(["<0024> <0041>", "<0045> <0062>"]);
      return onePage(
        { F1: embedded, F2: jis },
        "/F1 30 Tf 160 40 Td <00240045> Tj /F2 30 Tf 0 60 Td <65E5672C> Tj",
        this.colour,
        [...embeddedParts, jisCid, jisDesc, { data: toUnicode }],
      );
    },
  },
  {
    name: "a subset CJK font whose ToUnicode CMap has invalid entries",
    colour: [0, 0, 1],
    text: "\u4e2d\u6587",
    build() {
      // 5: the Type0 font, 6 to 8: its CID font, descriptor and file, 9: ToUnicode.
      const [type0, ...parts] = embeddedCidTrueType("ABCDEF+SimSun", "GB1", 2, { cid: 6, descriptor: 7, file: 8, toUnicode: 9 });
      // Codes wider than the two-byte code space, as some producers write them.
      const toUnicode = unicodeCMap(["<0024> <4E2D>", "<0025> <6587>", "<FFFFFFFE> <0041>", "<DBFFDFFF> <0042>"]);
      return onePage({ F1: type0 }, "/F1 30 Tf 160 40 Td <00240025> Tj", this.colour, [...parts, { data: toUnicode }]);
    },
  },
];

function unicodeCMap(bfchars) {
  return [
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
    "/CMapName /Adobe-Identity-UCS def /CMapType 2 def",
    "1 begincodespacerange <0000> <FFFF> endcodespacerange",
    `${bfchars.length} beginbfchar`,
    ...bfchars,
    "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end",
  ].join("\n");
}

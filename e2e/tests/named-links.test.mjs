// Links to named destinations in the real window, in each way files name
// them: a string or a name, given as the link's /Dest or through a GoTo
// action, looked up in the catalog's /Names /Dests tree or its older /Dests
// dictionary. A click moves the viewer to the named page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, makeHome } from "../lib/app.js";
import { buildPdf } from "../lib/pdf.js";

const W = 300;
const H = 400;

// Each link on page 1, what it says and the page it leads to.
const links = [
  { what: "a string /Dest in the name tree", target: "/Dest (n.two)", to: "2" },
  { what: "a string GoTo in the name tree", target: "/A << /S /GoTo /D (n.three) >>", to: "3" },
  { what: "a name /Dest in the old dictionary", target: "/Dest /d.four", to: "4" },
  { what: "a name GoTo in the old dictionary", target: "/A << /S /GoTo /D /d.five >>", to: "5" },
  // A tree entry as a /D dictionary, as LaTeX writes it, reached by a name.
  { what: "a name /Dest whose text is a tree entry", target: "/Dest /n.six", to: "6" },
];

function linkedPdf() {
  // 1 catalog, 2 pages, 3 font, then per page its content and page, then the links.
  const objects = [null, null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const pages = [];
  const firstLink = 4 + 2 * 6;
  for (let n = 1; n <= 6; n++) {
    objects.push({ data: `BT /F1 20 Tf 20 ${H / 2} Td (Page ${n}) Tj ET` });
    const annots = n === 1 ? ` /Annots [${links.map((_, i) => `${firstLink + i} 0 R`).join(" ")}]` : "";
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R${annots} >>`);
    pages.push(objects.length);
  }
  const at = (n) => `[${pages[n - 1]} 0 R /XYZ 0 ${H} null]`;
  objects[0] =
    `<< /Type /Catalog /Pages 2 0 R /Dests << /d.four ${at(4)} /d.five ${at(5)} >>` +
    ` /Names << /Dests << /Names [(n.six) << /D ${at(6)} >> (n.three) ${at(3)} (n.two) ${at(2)}] >> >> >>`;
  objects[1] = `<< /Type /Pages /Kids [${pages.map((p) => `${p} 0 R`).join(" ")}] /Count 6 >>`;
  links.forEach((l, i) => {
    objects.push(`<< /Type /Annot /Subtype /Link /Rect [20 ${H - 40 - 50 * i} 220 ${H - 10 - 50 * i}] /Border [0 0 0] ${l.target} >>`);
  });
  return buildPdf(objects);
}

const pageNumber = (d) => d.executeScript(`return document.querySelector(".page-box-input").value`);

describe("links to named destinations", () => {
  let app;
  let dirs;
  let dir;

  before(async () => {
    dirs = makeHome();
    dir = mkdtempSync(join(tmpdir(), "vno-named-"));
    const file = join(dir, "named.pdf");
    writeFileSync(file, linkedPdf());
    app = await launch({ args: [file], dirs });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
    rmSync(dirs.HOME, { recursive: true, force: true });
  });

  for (const [i, l] of links.entries()) {
    test(`${l.what} moves to page ${l.to}`, async () => {
      const d = app.driver;
      await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 6`), 20000, "the pages never showed");
      await d.executeScript(`document.querySelectorAll(".viewer .page-main")[0].scrollIntoView({ block: "start" })`);
      await d.wait(async () => (await pageNumber(d)) === "1", 10000, "not back on the first page");
      await d.wait(
        () => d.executeScript(`return document.querySelectorAll(".viewer .page-main")[0].querySelectorAll(".pdf-link").length === arguments[0]`, links.length),
        20000,
        "no links on the first page",
      );
      const link = await d.executeScript(`return document.querySelectorAll(".viewer .page-main")[0].querySelectorAll(".pdf-link")[arguments[0]]`, i);
      await link.click();
      await d.wait(async () => (await pageNumber(d)) === l.to, 10000).catch(async () => {
        const t = await d.executeScript(`return document.querySelector(".toast")?.textContent ?? null`);
        assert.fail(`still on page ${await pageNumber(d)} (message: ${t})`);
      });
    });
  }
});

import { it } from "vitest";
import { PDFDocument } from "pdf-lib";
import { readFileSync, writeFileSync } from "node:fs";
import { buildPdf } from "../src/worker/build";
it("probe", async () => {
  const good = new TextDecoder("latin1").decode(readFileSync("/tmp/i51x/good.pdf"));
  const bx = (t: string) => t.replace(/startxref\n\d+/, "startxref\n9");
  const variants: Record<string, string> = {
    paren: bx(good.replace("/Type /Catalog", "/Type /Catalog /Junk )")),
    num: bx(good.replace("/Type /Catalog", "/Type /Catalog /V 1.2.3")),
    hex: bx(good.replace("/Type /Catalog", "/Type /Catalog /N#zz 1")),
    brace: bx(good.replace("/Type /Catalog", "/Type /Catalog /X }")),
    arr: bx(good.replace("/Type /Catalog", "/Type /Catalog /X ]")),
    kidsDict: bx(good.replace("/Type /Catalog", "/Type /Catalog /X >>")),
    pageJunk: bx(good.replace("/Type /Page ", "/Type /Page /X ) ")),
  };
  for (const [name, text] of Object.entries(variants)) {
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    writeFileSync(`/tmp/i51x/v-${name}.pdf`, bytes);
    try {
      const out = await buildPdf({ sources: [{ id: "s", name, bytes }], pages: [{ kind: "src", key: "k", srcId: "s", srcIndex: 0, rotation: 90 }] });
      const back = await PDFDocument.load(out);
      console.log(name, "ok", back.getPageCount());
    } catch (e) {
      console.log(name, "FAIL", (e as Error).name, (e as Error).message.slice(0, 100));
    }
  }
});

import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";

import { buildPdf } from "../src/worker/build";
import { qpdfCheck } from "./support/pdfCheck";
import { entriesPdf, qpdfJson, rawPdf } from "./support/rawPdf";
import { jobOf, srcPages } from "./support/workerFixtures";

type Json = Record<string, unknown>;

// The saved file through qpdf: an object by reference, the trailer, the root.
function savedFile(bytes: Uint8Array) {
  const { objects, pages } = qpdfJson(bytes);
  const at = (v: unknown): unknown => (typeof v === "string" && /^\d+ \d+ R$/.test(v) ? objects[v] : v);
  const trailer = objects.trailer as Json;
  const root = at(trailer["/Root"]) as Json;
  return { objects, pages, at, trailer, root, info: at(trailer["/Info"]) as Json, form: at(root["/AcroForm"]) as Json | undefined };
}

// A field's name and value, as qpdf shows them ("u:" marks its text strings).
function fieldsOf(file: ReturnType<typeof savedFile>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const ref of (file.form?.["/Fields"] as string[]) ?? []) {
    const f = file.at(ref) as Json;
    out[String(f["/T"]).replace(/^u:/, "")] = typeof f["/V"] === "string" ? String(f["/V"]).replace(/^u:/, "") : f["/V"];
  }
  return out;
}

const source = () => [{ id: "s", name: "entries.pdf", bytes: entriesPdf() }];

describe("entries below the catalog", () => {
  it("keeps every key of the information dictionary, taking only the writer's own", async () => {
    const file = savedFile(await buildPdf(jobOf(source(), srcPages("s", [0, 1], 90), { title: "entries" })));
    expect(file.info).toMatchObject({
      "/Title": "u:Entries",
      "/Company": "u:Acme Ltd",
      "/SourceModified": "u:D:20200101000000",
      "/Trapped": "/False",
      "/CreationDate": "u:D:20190101000000Z",
      "/Producer": "u:Vornelo PDF",
    });
    expect(file.info["/ModDate"]).not.toBe("u:D:20190101000000Z");

    // Properties from the user replace the dialog's entries only; a strip leaves none of the source's.
    const typed = savedFile(await buildPdf(jobOf(source(), srcPages("s", [0]), { meta: { title: "Mine", author: "Ann" } })));
    expect(typed.info).toMatchObject({ "/Title": "u:Mine", "/Author": "u:Ann", "/Company": "u:Acme Ltd", "/Trapped": "/False" });
    const stripped = savedFile(await buildPdf(jobOf(source(), srcPages("s", [0]), { meta: { strip: true } })));
    expect(stripped.info["/Company"]).toBeUndefined();
    expect(stripped.info["/Title"]).toBeUndefined();
  });

  it("keeps the form dictionary's entries, every field with its value, and a calculation order of the fields that stay", async () => {
    const both = await buildPdf(jobOf(source(), srcPages("s", [0, 1], 90)));
    expect(qpdfCheck(both).code).toBe(0);
    const file = savedFile(both);
    expect(file.form).toMatchObject({ "/SigFlags": 3, "/Q": 1, "/DA": "u:/Helv 0 Tf 0 g" });
    const fields = fieldsOf(file);
    expect(fields).toMatchObject({ total: "10", second: "on two", hidden: "42", ref: "ref value", boxed: "/Off", turned: "/Off" });
    // The signature keeps its value dictionary, contents and all.
    const sig = file.at(((file.form!["/Fields"] as string[]).map(file.at) as Json[]).find((f) => f["/FT"] === "/Sig")!["/V"]) as Json;
    expect(sig).toMatchObject({ "/Type": "/Sig", "/SubFilter": "/adbe.pkcs7.detached", "/Contents": "b:3082", "/ByteRange": [0, 10, 20, 10] });
    // A field no page lists keeps the kid its value hangs on.
    const ref = (file.form!["/Fields"] as string[]).map(file.at).find((f) => (f as Json)["/T"] === "u:ref") as Json;
    expect((ref["/Kids"] as string[]).length).toBe(1);
    const names = (list: unknown) => (list as string[]).map((r) => String((file.at(r) as Json)["/T"]).replace(/^u:/, ""));
    expect(names(file.form!["/CO"])).toEqual(["total", "hidden", "second"]);

    // Page 2 goes: its field leaves the form and the order; the field no page shows stays.
    const first = savedFile(await buildPdf(jobOf(source(), srcPages("s", [0]))));
    expect(Object.keys(fieldsOf(first)).sort()).toEqual(["Signature1", "boxed", "hidden", "ref", "total", "turned"]);
    expect((first.form!["/CO"] as string[]).map((r) => (first.at(r) as Json)["/T"])).toEqual(["u:total", "u:hidden"]);
    expect(first.form).toMatchObject({ "/SigFlags": 3, "/Q": 1 });
  });

  it("keeps the XFA packet while no value changes, and drops it once one does", async () => {
    const cases = [
      { name: "plain save", values: {} as Record<string, string>, kept: true },
      { name: "a value set to what it was", values: { "s::total": "10" }, kept: true },
      { name: "a changed value", values: { "s::total": "99" }, kept: false },
    ];
    for (const c of cases) {
      const file = savedFile(await buildPdf(jobOf(source(), srcPages("s", [0, 1]), { formValues: c.values })));
      expect(file.form?.["/XFA"] !== undefined, c.name).toBe(c.kept);
      expect(fieldsOf(file).total, c.name).toBe(c.name === "a changed value" ? "99" : "10");
    }
  });

  it("keeps a form that has no fields of its own, its packet and all", async () => {
    const bytes = rawPdf([
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA 4 0 R /DA (/Helv 0 Tf 0 g) >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      { dict: "", data: "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>" },
    ]);
    const file = savedFile(await buildPdf(jobOf([{ id: "s", name: "xfa.pdf", bytes }], srcPages("s", [0], 90))));
    expect(file.form).toMatchObject({ "/Fields": [], "/DA": "u:/Helv 0 Tf 0 g" });
    expect(file.at(file.form!["/XFA"])).toBeDefined();
  });

  it("keeps an article thread, its beads on the pages that stay and unlinked from a page that goes", async () => {
    const ring = (file: ReturnType<typeof savedFile>) => {
      const threads = file.root["/Threads"] as string[] | undefined;
      if (!threads) return null;
      const thread = file.at(threads[0]) as Json;
      const beads: string[] = [];
      let at = thread["/F"] as string;
      while (!beads.includes(at) && beads.length < 10) {
        beads.push(at);
        const bead = file.at(at) as Json;
        expect(file.at(bead["/N"]) && (file.at(bead["/N"]) as Json)["/V"]).toBe(at);
        at = bead["/N"] as string;
      }
      const pageOf = (b: string) => file.pages.indexOf(String((file.at(b) as Json)["/P"]));
      const listed = file.pages.map((p) => ((file.objects[p] as Json)["/B"] as string[] | undefined) ?? []);
      return { title: (thread["/I"] as Json)["/Title"], pages: beads.map(pageOf), rects: beads.map((b) => (file.at(b) as Json)["/R"]), listed: listed.map((l) => l.map((b) => beads.indexOf(b))) };
    };
    const both = ring(savedFile(await buildPdf(jobOf(source(), srcPages("s", [0, 1])))));
    expect(both).toEqual({ title: "u:Story", pages: [0, 1], rects: [[0, 0, 200, 100], [0, 100, 200, 200]], listed: [[0], [1]] });
    const secondOnly = ring(savedFile(await buildPdf(jobOf(source(), srcPages("s", [1])))));
    expect(secondOnly).toEqual({ title: "u:Story", pages: [0], rects: [[0, 100, 200, 200]], listed: [[0]] });
    // The output's pages in another order lead the thread along its own order.
    const swapped = ring(savedFile(await buildPdf(jobOf(source(), srcPages("s", [1, 0])))));
    expect(swapped?.pages).toEqual([1, 0]);
  });
});

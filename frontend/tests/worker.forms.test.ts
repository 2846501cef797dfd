import fontkit from "@pdf-lib/fontkit";
import { describe, expect, it } from "vitest";
import {
  PDFArray,
  PDFCheckBox,
  PDFDict,
  PDFDocument,
  PDFDropdown,
  PDFName,
  PDFOptionList,
  PDFRadioGroup,
  PDFTextField,
  PDFBool,
  PDFStream,
} from "pdf-lib";

import type { ExportSource } from "../src/model/exportMessages";
import type { FormValue } from "../src/model/model";
import { buildPdf, mergePdfs } from "../src/worker/build";
import { pdfjsLib } from "../src/core/renderer/pdfjs";
import { corpusFile } from "./support/corpus";
import { everyObjectText, fontFile, loadBack, pageContent, qpdfCheck, readText } from "./support/pdfCheck";
import { rawPdf } from "./support/rawPdf";
import { jobOf, save, srcPages, textPages } from "./support/workerFixtures";

const openSans = fontFile("open-sans/400Regular/OpenSans_400Regular.ttf");
const lato = fontFile("lato/400Regular/Lato_400Regular.ttf");

// One field of each kind on one page.
async function formPdf(): Promise<Uint8Array> {
  const doc = await textPages(["FORM"]);
  const page = doc.getPage(0);
  const form = doc.getForm();
  form.createTextField("name").addToPage(page, { x: 50, y: 700, width: 200, height: 20 });
  form.createCheckBox("agree").addToPage(page, { x: 50, y: 660, width: 15, height: 15 });
  const radio = form.createRadioGroup("size");
  radio.addOptionToPage("small", page, { x: 50, y: 620, width: 15, height: 15 });
  radio.addOptionToPage("large", page, { x: 80, y: 620, width: 15, height: 15 });
  const dd = form.createDropdown("city");
  dd.addOptions(["Paris", "Rome", "Oslo"]);
  dd.addToPage(page, { x: 50, y: 580, width: 120, height: 20 });
  const ol = form.createOptionList("tags");
  ol.addOptions(["red", "green", "blue"]);
  ol.enableMultiselect();
  ol.addToPage(page, { x: 50, y: 500, width: 120, height: 60 });
  return save(doc);
}

async function built(values: Record<string, FormValue>, over: object = {}, bytes?: Uint8Array): Promise<PDFDocument> {
  const source: ExportSource = { id: "s", name: "form.pdf", bytes: bytes ?? (await formPdf()) };
  const keyed = Object.fromEntries(Object.entries(values).map(([k, v]) => [`s::${k}`, v]));
  const out = await buildPdf(jobOf([source], srcPages("s", [0]), { formValues: keyed, ...over }));
  expect(qpdfCheck(out).code).toBe(0);
  return loadBack(out);
}

const keyed = (values: Record<string, FormValue>) => Object.fromEntries(Object.entries(values).map(([k, v]) => [`s::${k}`, v]));

// Text fields as odd as real files have them: a field under a parent that has
// only a name, a field whose widgets are kids without names, two root fields
// of one name, and names in UTF-16 and in UTF-8 with its byte-order mark.
function oddFieldsPdf(): Uint8Array {
  const widget = (rect: string) => `/Type /Annot /Subtype /Widget /Rect [${rect}] /P 3 0 R`;
  return rawPdf([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R 10 0 R 11 0 R 12 0 R 13 0 R] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 14 0 R /Annots [6 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R] >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /T (Page1) /Kids [6 0 R] >>",
    `<< /T (Name) /FT /Tx /Parent 5 0 R ${widget("10 260 140 280")} >>`,
    "<< /T (Sign) /FT /Tx /Kids [8 0 R 9 0 R] >>",
    `<< /Parent 7 0 R ${widget("10 220 140 240")} >>`,
    `<< /Parent 7 0 R ${widget("150 220 290 240")} >>`,
    `<< /T (Dup) /FT /Tx ${widget("10 180 140 200")} >>`,
    `<< /T (Dup) /FT /Tx ${widget("150 180 290 200")} >>`,
    `<< /T <FEFF005300740072006100DF0065> /FT /Tx ${widget("10 140 140 160")} >>`,
    `<< /T <EFBBBFC39C6EC3AF636F6465> /FT /Tx ${widget("10 100 140 120")} >>`,
    { dict: "", data: "" },
  ]);
}

// The widgets of page 1 as the renderer reads them, by the field names the
// editor's values carry, each with its value.
async function rendererFields(bytes: Uint8Array): Promise<Record<string, { value: unknown }[]>> {
  const pdf = await pdfjsLib.getDocument({ data: bytes.slice(), verbosity: 0 }).promise;
  try {
    const out: Record<string, { value: unknown }[]> = {};
    const annotations = (await (await pdf.getPage(1)).getAnnotations()) as { fieldName?: string; fieldValue?: unknown }[];
    for (const a of annotations) if (a.fieldName !== undefined) (out[a.fieldName] ??= []).push({ value: a.fieldValue });
    return out;
  } finally {
    await pdf.destroy();
  }
}

describe("form filling", () => {
  it("sets each field type by its rules", async () => {
    const cases: { name: string; values: Record<string, FormValue>; check: (d: PDFDocument) => void }[] = [
      {
        name: "text field",
        values: { name: "Ann Lee" },
        check: (d) => expect(d.getForm().getTextField("name").getText()).toBe("Ann Lee"),
      },
      { name: "check box by text", values: { agree: "Yes" }, check: (d) => expect(d.getForm().getCheckBox("agree").isChecked()).toBe(true) },
      { name: "check box Off", values: { agree: "Off" }, check: (d) => expect(d.getForm().getCheckBox("agree").isChecked()).toBe(false) },
      { name: "check box empty", values: { agree: "" }, check: (d) => expect(d.getForm().getCheckBox("agree").isChecked()).toBe(false) },
      { name: "check box true", values: { agree: true }, check: (d) => expect(d.getForm().getCheckBox("agree").isChecked()).toBe(true) },
      { name: "radio option", values: { size: "large" }, check: (d) => expect(d.getForm().getRadioGroup("size").getSelected()).toBe("large") },
      { name: "radio Off", values: { size: "Off" }, check: (d) => expect(d.getForm().getRadioGroup("size").getSelected()).toBeUndefined() },
      { name: "dropdown text", values: { city: "Rome" }, check: (d) => expect(d.getForm().getDropdown("city").getSelected()).toEqual(["Rome"]) },
      { name: "dropdown false", values: { city: false }, check: (d) => expect(d.getForm().getDropdown("city").getSelected()).toEqual([]) },
      {
        name: "option list list",
        values: { tags: ["red", "blue"] },
        check: (d) => expect(d.getForm().getOptionList("tags").getSelected()).toEqual(["red", "blue"]),
      },
    ];
    const bytes = await formPdf();
    for (const c of cases) c.check(await built(c.values, {}, bytes));
  });

  it("fills nothing for a source with no page in the job", async () => {
    const bytes = await formPdf();
    const other = await save(await textPages(["OTHER"]));
    const out = await loadBack(
      await buildPdf(
        jobOf([{ id: "s", name: "form.pdf", bytes }, { id: "o", name: "o.pdf", bytes: other }], srcPages("o", [0]), {
          formValues: { "s::name": "lost" },
        }),
      ),
    );
    expect(out.catalog.get(PDFName.of("AcroForm"))).toBeUndefined();
  });

  it("draws a value outside WinAnsi with a Unicode font of the job", async () => {
    const doc = await built({ name: "Łódź" }, { fonts: { opensans: openSans } });
    const field = doc.getForm().getTextField("name");
    expect(field.getText()).toBe("Łódź");
    const acro = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
    expect(acro.get(PDFName.of("NeedAppearances"))).toBeUndefined();
    const widget = field.acroField.getWidgets()[0]!;
    const ap = doc.context.lookup(widget.getNormalAppearance()) as PDFStream;
    const fonts = ap.dict.lookup(PDFName.of("Resources"), PDFDict).lookup(PDFName.of("Font"), PDFDict);
    const font = fonts.lookup(fonts.keys()[0]!, PDFDict);
    expect(font.get(PDFName.of("Subtype"))).toBe(PDFName.of("Type0"));
  });

  it("falls back to NeedAppearances when no font of the job can show the value", async () => {
    const doc = await built({ name: "Łódź", city: "Rome" });
    expect(doc.getForm().getTextField("name").getText()).toBe("Łódź");
    expect(doc.getForm().getDropdown("city").getSelected()).toEqual(["Rome"]);
    const acro = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
    expect(acro.get(PDFName.of("NeedAppearances"))).toBe(PDFBool.True);
  });

  it("draws a value with the field's own font when it is a standard face", async () => {
    const doc = await PDFDocument.load(await formPdf());
    const field = doc.getForm().getTextField("name");
    field.acroField.setDefaultAppearance("/Cour 12 Tf 0 g");
    const acro = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
    acro.set(PDFName.of("DR"), doc.context.obj({ Font: { Cour: { Type: "Font", Subtype: "Type1", BaseFont: "Courier" } } }));
    const bytes = await save(doc);
    const fontOf = (d: PDFDocument) => {
      const widget = d.getForm().getTextField("name").acroField.getWidgets()[0]!;
      const ap = d.context.lookup(widget.getNormalAppearance()) as PDFStream;
      const fonts = ap.dict.lookup(PDFName.of("Resources"), PDFDict).lookup(PDFName.of("Font"), PDFDict);
      return fonts.lookup(fonts.keys()[0]!, PDFDict).get(PDFName.of("BaseFont"))?.toString();
    };
    expect(fontOf(await built({ name: "Plain words" }, {}, bytes))).toBe("/Courier");
    // Beyond what Courier can show: a font of the job that can.
    expect(fontOf(await built({ name: "Łódź" }, { fonts: { opensans: openSans } }, bytes))).toMatch(/OpenSans/);
  });

  it("draws and flattens a value with the field's own embedded TrueType font when it covers the value", async () => {
    // The field's font: Open Sans embedded whole, or subset to two letters.
    const withOwnFont = async (subset: boolean) => {
      const doc = await PDFDocument.load(await formPdf());
      doc.registerFontkit(fontkit);
      const font = await doc.embedFont(openSans, { subset });
      font.encodeText("ab");
      await doc.flush();
      const field = doc.getForm().getTextField("name");
      field.acroField.setDefaultAppearance("/OwnF 12 Tf 0 g");
      doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict).set(PDFName.of("DR"), doc.context.obj({ Font: { OwnF: font.ref } }));
      return save(doc);
    };
    const whole = await withOwnFont(false);
    // Filled: the widget's appearance draws with it.
    const filled = await built({ name: "Łódź" }, {}, whole);
    const widget = filled.getForm().getTextField("name").acroField.getWidgets()[0]!;
    const ap = filled.context.lookup(widget.getNormalAppearance()) as PDFStream;
    const fonts = ap.dict.lookup(PDFName.of("Resources"), PDFDict).lookup(PDFName.of("Font"), PDFDict);
    expect(fonts.lookup(fonts.keys()[0]!, PDFDict).get(PDFName.of("BaseFont"))?.toString()).toMatch(/OpenSans/);
    // Flattened without any font of the job: drawn, and read back as text.
    const flat = await built({ name: "Łódź" }, { flattenForms: true }, whole);
    expect((await readText(await flat.save()))[0]!.text).toContain("Łódź");
    // A file subset to other letters can't show the value: a font of the job stands in.
    const subset = await withOwnFont(true);
    const other = await built({ name: "Łódź" }, { flattenForms: true, fonts: { lato } }, subset);
    expect(everyObjectText(other).some((t) => /\/BaseFont \/Lato-/.test(t))).toBe(true);
    expect((await readText(await other.save()))[0]!.text).toContain("Łódź");
  });

  it("fails, naming the field, on a value the field can't hold", async () => {
    await expect(built({ name: "set", size: "medium" })).rejects.toThrow('The form field "size" has no choice "medium".');
  });

  it("finds fields by the renderer's names: dotted, with widgets as kids, shared, non-ASCII", async () => {
    const bytes = oddFieldsPdf();
    const names = Object.keys(await rendererFields(bytes)).sort();
    expect(names).toEqual(["Dup", "Page1.Name", "Sign", "Straße", "Ünïcode"]);
    const values = Object.fromEntries(names.map((n) => [n, `value of ${n}`]));
    const out = await buildPdf(jobOf([{ id: "s", name: "odd.pdf", bytes }], srcPages("s", [0]), { formValues: keyed(values) }));
    expect(qpdfCheck(out).code).toBe(0);
    const read = await rendererFields(out);
    for (const n of names) {
      // Both fields named "Dup" take the value, and both widgets of "Sign" show it.
      expect(read[n]!.map((f) => f.value), n).toEqual(read[n]!.map(() => `value of ${n}`));
    }
    expect(read["Dup"]).toHaveLength(2);
  });

  it("fails, naming the field, on a value for a field the writer can't find", async () => {
    for (const bytes of [await formPdf(), oddFieldsPdf(), await save(await textPages(["NO FORM"]))]) {
      const job = jobOf([{ id: "s", name: "form.pdf", bytes }], srcPages("s", [0]), { formValues: keyed({ "Sign.": "x", Nobody: "y" }) });
      await expect(buildPdf(job)).rejects.toThrow(`The form field "Sign." can't be saved: the writer can't find it in the file's form.`);
    }
  });

  it("writes a radio choice of a group with /Opt as its text, from the renderer's export value or the text", async () => {
    // pdf-lib writes the group as most writers do: widgets' on states "0"
    // and "1", the choices' texts in /Opt.
    const bytes = await formPdf();
    const group = (await PDFDocument.load(bytes)).getForm().getRadioGroup("size");
    expect(group.acroField.dict.get(PDFName.of("Opt"))).toBeInstanceOf(PDFArray);
    expect(group.acroField.getOnValues().map((n) => n.decodeText())).toEqual(["0", "1"]);
    for (const value of ["1", "large"]) {
      const field = (await built({ size: value }, {}, bytes)).getForm().getRadioGroup("size");
      expect(field.getSelected(), value).toBe("large");
      expect(field.acroField.dict.get(PDFName.of("V")), value).toBe(PDFName.of("1"));
    }
  });
});

describe("form flattening", () => {
  it("draws the widgets into the page and leaves no form", async () => {
    const doc = await built({ name: "Flat Value", agree: true }, { flattenForms: true });
    expect(doc.catalog.get(PDFName.of("AcroForm"))).toBeUndefined();
    expect(doc.getPage(0).node.get(PDFName.of("Annots"))).toBeUndefined();
    expect(pageContent(doc, 0)).toMatch(/FlatAnnot-\d+ Do/);
    const text = await readText(await doc.save());
    expect(text[0]!.text).toContain("Flat Value");
  });

  it("flattens a value outside WinAnsi as extractable text", async () => {
    const doc = await built({ name: "Łódź" }, { flattenForms: true, fonts: { opensans: openSans } });
    const text = await readText(await doc.save());
    expect(text[0]!.text).toContain("Łódź");
  });

  it("fails, naming the field, when no font can show a value to flatten", async () => {
    await expect(built({ name: "Łódź" }, { flattenForms: true })).rejects.toThrow(
      'The form field "name" can\'t be flattened: no font can show its value.',
    );
  });

  it("flattens real-world forms, also widgets without an appearance", async () => {
    const cases = [
      { file: "form_two_pages.pdf", values: { Text1: "ALPHA VALUE" }, expect: "ALPHA VALUE" },
      { file: "checkbox_no_appearance.pdf", values: { cbOn: true }, expect: null },
      { file: "annotation-choice-widget.pdf", values: {}, expect: null },
      { file: "annotation-button-widget.pdf", values: {}, expect: null },
    ];
    for (const c of cases) {
      const bytes = corpusFile(c.file);
      const src = await PDFDocument.load(bytes, { updateMetadata: false });
      const n = src.getPageCount();
      const keyed = Object.fromEntries(Object.entries(c.values).map(([k, v]) => [`s::${k}`, v]));
      const out = await buildPdf(
        jobOf([{ id: "s", name: c.file, bytes }], srcPages("s", Array.from({ length: n }, (_, i) => i)), {
          formValues: keyed,
          flattenForms: true,
        }),
      );
      expect(qpdfCheck(out).code, c.file).toBe(0);
      const doc = await loadBack(out);
      expect(doc.catalog.get(PDFName.of("AcroForm")), c.file).toBeUndefined();
      for (const page of doc.getPages()) {
        const annots = page.node.lookupMaybe(PDFName.of("Annots"), PDFArray);
        const widgets = (annots?.asArray() ?? []).filter(
          (r) => (doc.context.lookup(r) as PDFDict).get(PDFName.of("Subtype")) === PDFName.of("Widget"),
        );
        expect(widgets, c.file).toHaveLength(0);
      }
      if (c.expect) expect((await readText(out)).map((p) => p.text).join(" "), c.file).toContain(c.expect);
    }
  });
});

describe("merged forms", () => {
  it("renames clashing root fields and merges the default resources", async () => {
    // Each copy's default resources carry a font the other lacks.
    const withFont = async (key: string, font: "Helvetica" | "Courier") => {
      const doc = await PDFDocument.load(await formPdf());
      const acro = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
      const embedded = await doc.embedFont(font);
      acro.set(PDFName.of("DR"), doc.context.obj({ Font: { [key]: embedded.ref } }));
      return save(doc);
    };
    const a = await withFont("Helv", "Helvetica");
    const b = await withFont("Cour", "Courier");
    const out = await mergePdfs([
      { name: "a.pdf", bytes: a },
      { name: "b.pdf", bytes: b },
    ]);
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const names = doc.getForm().getFields().map((f) => f.getName());
    expect(new Set(names).size).toBe(names.length);
    expect(names).toEqual(expect.arrayContaining(["name", "name_2", "size", "size_2", "tags_2"]));
    const merged = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict).lookup(PDFName.of("DR"), PDFDict);
    const keys = merged.lookup(PDFName.of("Font"), PDFDict).keys().map(String);
    expect(keys).toContain("/Cour");
    expect(keys).toContain("/Helv");
    // Each page keeps its own widgets under its own field.
    const f = doc.getForm();
    expect(f.getField("size_2")).toBeInstanceOf(PDFRadioGroup);
    expect(f.getField("city")).toBeInstanceOf(PDFDropdown);
    expect(f.getField("tags")).toBeInstanceOf(PDFOptionList);
    expect(f.getField("agree_2")).toBeInstanceOf(PDFCheckBox);
    expect(f.getField("name_2")).toBeInstanceOf(PDFTextField);
  });

  it("keeps one root field for a radio group split over two output pages", async () => {
    const doc = await textPages(["ONE", "TWO"]);
    const radio = doc.getForm().createRadioGroup("choice");
    radio.addOptionToPage("a", doc.getPage(0), { x: 50, y: 600, width: 15, height: 15 });
    radio.addOptionToPage("b", doc.getPage(1), { x: 50, y: 600, width: 15, height: 15 });
    const out = await loadBack(await buildPdf(jobOf([{ id: "s", name: "r.pdf", bytes: await save(doc) }], srcPages("s", [1, 0]))));
    const fields = out.catalog.lookup(PDFName.of("AcroForm"), PDFDict).lookup(PDFName.of("Fields"), PDFArray);
    expect(fields.size()).toBe(1);
    expect(out.getForm().getRadioGroup("choice").getOptions().sort()).toEqual(["a", "b"]);
  });
});

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/core/host", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/host")>();
  return { ...real, findSystemFont: vi.fn(), readFileBytes: vi.fn() };
});

import type { RendererFont } from "../src/model/text/fontCatalogue";
import {
  embeddedFontBytes,
  loadFontBytes,
  pageFontInfo,
  systemFontBytes,
  textEditCssFamily,
  textEditFonts,
} from "../src/core/renderer/fonts";
import { findSystemFont, readFileBytes } from "../src/core/host";
import type { Source } from "../src/model/model";
import type { TextEdit } from "../src/model/records";
import { blankPage, fakeSource, makeDoc, textEdit } from "./support/docs";

// Serves /assets/<file> from the font packages, as the build does.
const byName = new Map<string, string>();
const root = new URL("../node_modules/@expo-google-fonts/", import.meta.url);
for (const path of ["caveat/700Bold/Caveat_700Bold.ttf", "lato/700Bold/Lato_700Bold.ttf", "lora/400Regular/Lora_400Regular.ttf"]) {
  byName.set(path.slice(path.lastIndexOf("/") + 1), fileURLToPath(new URL(path, root)));
}

async function serveAsset(url: string): Promise<Response> {
  const file = byName.get(url.replace("/assets/", ""));
  return file ? new Response(readFileSync(file)) : new Response("missing", { status: 404 });
}

const assetFetch = () => vi.fn(serveAsset);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.mocked(findSystemFont).mockReset();
  vi.mocked(readFileBytes).mockReset();
});

describe("loadFontBytes", () => {
  it("rejects for a family without a file, naming the id as given", async () => {
    await expect(loadFontBytes("helvetica", false, false)).rejects.toThrow("No file for font helvetica");
    await expect(loadFontBytes("nope", true, false)).rejects.toThrow("No file for font nope");
  });

  it("fetches each face once, under the face it resolves to", async () => {
    const fetch = assetFetch();
    vi.stubGlobal("fetch", fetch);
    const a = await loadFontBytes("caveat", true, true);
    const b = await loadFontBytes("caveat", true, false);
    expect(b).toBe(a);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch).toHaveBeenCalledWith("/assets/Caveat_700Bold.ttf");
    expect(a.length).toBeGreaterThan(1000);
  });

  it("tries again after a failed download", async () => {
    const fetch = vi.fn(serveAsset).mockRejectedValueOnce(new TypeError("network down"));
    vi.stubGlobal("fetch", fetch);
    await expect(loadFontBytes("lora", false, false)).rejects.toThrow("network down");
    expect((await loadFontBytes("lora", false, false)).length).toBeGreaterThan(1000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("fails on an error reply instead of returning its body as a font", async () => {
    const fetch = assetFetch();
    vi.stubGlobal("fetch", fetch);
    await expect(loadFontBytes("sacramento", false, false)).rejects.toThrow("Sacramento");
    await expect(loadFontBytes("sacramento", false, false)).rejects.toThrow();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});

describe("registerFontFaces", () => {
  beforeEach(() => vi.resetModules());

  it("adds every served face once, loading the script faces at once", async () => {
    const faces: { family: string; source: string; weight?: string; style?: string; loaded: boolean }[] = [];
    class FakeFontFace {
      private readonly rec: (typeof faces)[number];
      constructor(family: string, source: string, desc: { weight?: string; style?: string }) {
        this.rec = { family, source, weight: desc.weight, style: desc.style, loaded: false };
        faces.push(this.rec);
      }
      load() {
        this.rec.loaded = true;
        return Promise.reject(new Error("offline"));
      }
    }
    const add = vi.fn();
    vi.stubGlobal("FontFace", FakeFontFace);
    vi.stubGlobal("document", { fonts: { add } });
    const { registerFontFaces } = await import("../src/core/renderer/fonts");
    registerFontFaces();
    registerFontFaces();
    expect(add).toHaveBeenCalledTimes(25);
    expect(faces.find((f) => f.source.includes("Lato_700Bold_Italic"))).toMatchObject({
      family: "VNL Lato",
      source: 'url("/assets/Lato_700Bold_Italic.ttf")',
      weight: "700",
      style: "italic",
    });
    expect(faces.find((f) => f.source.includes("Caveat_400Regular"))).toMatchObject({ weight: "400", style: "normal", loaded: false });
    expect(faces.filter((f) => f.loaded).map((f) => f.family)).toEqual(["VNL Great Vibes", "VNL Allura", "VNL Sacramento"]);
  });
});

function sourceWithFonts(fonts: Record<string, RendererFont>, id = "src-p"): Source {
  const page = {
    commonObjs: {
      has: (k: string) => k in fonts,
      get: (k: string) => fonts[k],
    },
  };
  const pdf = { getPage: async () => page } as unknown as PDFDocumentProxy;
  return { ...fakeSource(id, [[600, 800]]), pdf };
}

describe("pageFontInfo", () => {
  const data = new Uint8Array([1, 2, 3, 4]);

  it("describes the run's font and keeps a copy of a usable embedded file", async () => {
    const src = sourceWithFonts({
      f1: { name: "ABCDEF+Georgia-Italic", loadedName: "g_d0_f1", data, bold: false, italic: false, fallbackName: "serif" },
      f2: { name: "Helvetica-Bold", loadedName: "g_d0_f2", data, bold: false, isMonospace: false },
      f3: { name: "Courier", black: true, fallbackName: "monospace" },
    });
    const georgia = await pageFontInfo(src, 0, "f1");
    expect(georgia).toEqual({ key: "src-p:f1", name: "ABCDEF+Georgia-Italic", bold: false, italic: true, serif: true, mono: false, cssLoaded: "g_d0_f1" });
    expect(embeddedFontBytes("src-p:f1")).toEqual(data);
    expect(embeddedFontBytes("src-p:f1")).not.toBe(data);

    // The renderer's stand-in for a standard font isn't the document's file.
    expect(await pageFontInfo(src, 0, "f2")).toMatchObject({ bold: true, italic: false, mono: false });
    expect(embeddedFontBytes("src-p:f2")).toBeUndefined();
    expect(await pageFontInfo(src, 0, "f3")).toMatchObject({ bold: true, mono: true, serif: false });
  });

  it("still answers when the renderer has no such font or no page", async () => {
    const ref = await pageFontInfo(sourceWithFonts({}), 0, "f9");
    expect(ref).toEqual({ key: "src-p:f9", name: "", bold: false, italic: false, serif: false, mono: false });
    const broken = { ...fakeSource("src-b", [[1, 1]]), pdf: { getPage: () => Promise.reject(new Error("gone")) } as unknown as PDFDocumentProxy };
    expect((await pageFontInfo(broken, 0, "f1")).name).toBe("");
  });
});

const font = (over: Partial<TextEdit["font"]> = {}): TextEdit["font"] => ({
  key: "src-a:f1",
  name: "TimesNewRomanPS-BoldMT",
  bold: true,
  italic: false,
  serif: true,
  mono: false,
  ...over,
});

describe("textEditCssFamily", () => {
  const cases = [
    { name: "a chosen family", edit: { font: font(), fontFamily: "lora" }, css: '"VNL Lora", serif' },
    { name: "renderer font, parsed family, serif", edit: { font: font({ cssLoaded: "g_d0_f1" }), fontFamily: null }, css: '"g_d0_f1", "Times New Roman", serif' },
    { name: "monospace", edit: { font: font({ name: "Consolas", serif: false, mono: true }), fontFamily: null }, css: '"Consolas", monospace' },
    { name: "unknown name", edit: { font: font({ name: "", serif: false }), fontFamily: null }, css: "sans-serif" },
    { name: "quotes in a name stay inside their string", edit: { font: font({ name: 'Evil"Font', serif: false }), fontFamily: null }, css: '"Evil\\"Font", sans-serif' },
  ];
  it.each(cases)("$name", ({ edit, css }) => expect(textEditCssFamily(edit)).toBe(css));
});

describe("systemFontBytes", () => {
  it("looks each name and style up once, remembering misses and failures as null", async () => {
    vi.mocked(findSystemFont).mockImplementation(async (family) => {
      if (family === "Broken") throw "lookup failed";
      return family === "Georgia" ? "/fonts/georgia.ttf" : null;
    });
    vi.mocked(readFileBytes).mockResolvedValue(new Uint8Array([9]));

    expect(await systemFontBytes({ name: "Georgia", bold: false, italic: true })).toEqual(new Uint8Array([9]));
    expect(readFileBytes).toHaveBeenCalledWith("/fonts/georgia.ttf");
    expect(findSystemFont).toHaveBeenCalledWith("Georgia", false, true);
    expect(await systemFontBytes({ name: "Nothing", bold: false, italic: false })).toBeNull();
    expect(await systemFontBytes({ name: "Broken", bold: false, italic: false })).toBeNull();

    await systemFontBytes({ name: "Georgia", bold: false, italic: true });
    await systemFontBytes({ name: "Nothing", bold: false, italic: false });
    await systemFontBytes({ name: "Broken", bold: false, italic: false });
    expect(findSystemFont).toHaveBeenCalledTimes(3);
    await systemFontBytes({ name: "Georgia", bold: true, italic: true });
    expect(findSystemFont).toHaveBeenCalledTimes(4);
  });

  it("gives null when the found file can't be read", async () => {
    vi.mocked(findSystemFont).mockResolvedValue("/fonts/gone.ttf");
    vi.mocked(readFileBytes).mockRejectedValue("No such file or directory (os error 2)");
    expect(await systemFontBytes({ name: "Gone", bold: false, italic: false })).toBeNull();
  });
});

describe("textEditFonts", () => {
  const edit = (id: string, f: TextEdit["font"], fontFamily: string | null): TextEdit => ({
    ...textEdit(id),
    text: "a",
    font: f,
    fontFamily,
  });

  it("collects catalogue faces, embedded files and installed matches of the kept pages", async () => {
    vi.stubGlobal("fetch", assetFetch());
    const src = sourceWithFonts({ f1: { name: "ABCDEF+Georgia", data: new Uint8Array([5, 5]) } }, "src-e");
    const embedded = await pageFontInfo(src, 0, "f1");
    vi.mocked(findSystemFont).mockImplementation(async (family) => (family === "ABCDEF+Georgia" ? "/f/georgia.ttf" : null));
    vi.mocked(readFileBytes).mockResolvedValue(new Uint8Array([6]));

    const doc = makeDoc([blankPage("p1"), blankPage("p2")], {
      textEdits: {
        p1: [
          edit("r0", font({ key: "src-e:f2", bold: true }), "lato"),
          edit("r1", font({ key: "src-e:f3" }), "times"),
          edit("r2", embedded, null),
          edit("r3", embedded, null),
          edit("r4", font({ key: "src-e:f4", name: "" }), null),
        ],
        p2: [edit("r5", font({ key: "src-e:f5" }), "caveat")],
        gone: [edit("r6", font({ key: "src-e:f6" }), "lora")],
      },
    });
    const fonts = await textEditFonts(doc, new Set(["p1", "gone"]));
    expect(Object.keys(fonts).sort()).toEqual(["emb:src-e:f1", "lato:b", "sys:src-e:f1"]);
    expect(fonts["emb:src-e:f1"]).toEqual(new Uint8Array([5, 5]));
    expect(fonts["sys:src-e:f1"]).toEqual(new Uint8Array([6]));
    expect(findSystemFont).toHaveBeenCalledTimes(1);
  });
});

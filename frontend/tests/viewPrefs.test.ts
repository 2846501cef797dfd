import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "./support/memoryStorage";
import {
  defaultViewSetting,
  dropDocView,
  getDocView,
  loadDefaultView,
  loadFileView,
  loadNightMode,
  loadSnapSetting,
  maxFileViews,
  saveDefaultView,
  saveFileView,
  saveNightMode,
  setDocView,
} from "../src/core/viewPrefs";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("default view", () => {
  it.each([
    ["nothing stored", null, { zoom: { mode: "width", value: 1 }, layout: "single" }, "width"],
    ["fit page, spread", '{"zoom":"page","layout":"spread"}', { zoom: { mode: "page", value: 1 }, layout: "spread" }, "page"],
    ["actual size", '{"zoom":"actual","layout":"cover"}', { zoom: { mode: "custom", value: 1 }, layout: "cover" }, "actual"],
    ["unknown values", '{"zoom":"huge","layout":"grid"}', { zoom: { mode: "width", value: 1 }, layout: "single" }, "width"],
    ["not JSON", "{zoom", { zoom: { mode: "width", value: 1 }, layout: "single" }, "width"],
    ["an array", '["page"]', { zoom: { mode: "width", value: 1 }, layout: "single" }, "width"],
  ])("%s", (_name, stored, view, setting) => {
    if (stored !== null) storage.values.set("vno-pdf-default-view", stored);
    expect(loadDefaultView()).toEqual(view);
    expect(defaultViewSetting().zoom).toBe(setting);
  });

  it("round-trips the settings value", () => {
    saveDefaultView({ zoom: "actual", layout: "spread" });
    expect(storage.values.get("vno-pdf-default-view")).toBe('{"zoom":"actual","layout":"spread"}');
    expect(defaultViewSetting()).toEqual({ zoom: "actual", layout: "spread" });
  });
});

describe("file views", () => {
  const view = { page: 3, zoom: { mode: "custom" as const, value: 1.5 }, layout: "spread" as const };

  it("keeps paths that differ only in case apart", () => {
    saveFileView("/d/Report.pdf", view);
    saveFileView("/d/report.pdf", { ...view, page: 0 });
    expect(loadFileView("/d/Report.pdf")?.page).toBe(3);
    expect(loadFileView("/d/report.pdf")?.page).toBe(0);
    expect(loadFileView("/d/REPORT.pdf")).toBeNull();
  });

  it.each([
    ["zoom value 0", { ...view, zoom: { mode: "custom", value: 0 } }],
    ["negative page", { ...view, page: -1 }],
    ["page as text", { ...view, page: "2" }],
    ["unknown zoom mode", { ...view, zoom: { mode: "fit", value: 1 } }],
    ["no zoom", { page: 1, layout: "single" }],
    ["unknown layout", { ...view, layout: "grid" }],
  ])("reads an entry with %s as none", (_name, entry) => {
    storage.values.set("vno-pdf-file-views", JSON.stringify({ "/d/a.pdf": entry }));
    expect(loadFileView("/d/a.pdf")).toBeNull();
  });

  it("drops the view stored longest ago when the 201st file is stored", () => {
    vi.useFakeTimers();
    for (let i = 0; i < maxFileViews; i++) {
      vi.setSystemTime(1000 + i);
      saveFileView(`/f/${i}.pdf`, view);
    }
    // Touching the first file makes the second the oldest.
    vi.setSystemTime(5000);
    saveFileView("/f/0.pdf", view);
    vi.setSystemTime(6000);
    saveFileView("/f/new.pdf", view);
    const stored = JSON.parse(storage.values.get("vno-pdf-file-views")!) as Record<string, { t: number }>;
    expect(Object.keys(stored)).toHaveLength(maxFileViews);
    expect(stored["/f/1.pdf"]).toBeUndefined();
    expect(loadFileView("/f/0.pdf")?.t).toBe(5000);
    expect(loadFileView("/f/new.pdf")).toEqual({ ...view, t: 6000 });
  });

  it("starts afresh over an unreadable map and survives a broken storage", () => {
    storage.values.set("vno-pdf-file-views", "[1,2]");
    saveFileView("/d/a.pdf", view);
    expect(Object.keys(JSON.parse(storage.values.get("vno-pdf-file-views")!))).toEqual(["/d/a.pdf"]);
    storage.broken = true;
    expect(() => saveFileView("/d/b.pdf", view)).not.toThrow();
    expect(loadFileView("/d/a.pdf")).toBeNull();
    expect(loadDefaultView().layout).toBe("single");
  });
});

describe("flags", () => {
  it.each([
    ["1", true, true],
    ["0", false, false],
    ["true", false, true],
    ["false", false, true],
    [null, false, true],
  ])("stored %s reads as night %s, snap %s", (stored, night, snap) => {
    if (stored !== null) {
      storage.values.set("vno-pdf-night", stored);
      storage.values.set("vno-pdf-snap", stored);
    }
    expect(loadNightMode()).toBe(night);
    expect(loadSnapSetting()).toBe(snap);
  });

  it("stores flags as 1 and 0", () => {
    saveNightMode(true);
    expect(storage.values.get("vno-pdf-night")).toBe("1");
    saveNightMode(false);
    expect(storage.values.get("vno-pdf-night")).toBe("0");
  });
});

describe("document views", () => {
  it("merges into the default view and is forgotten on close", () => {
    setDocView("doc-1", { scrollTop: 120 });
    expect(getDocView("doc-1")).toEqual({ zoom: { mode: "width", value: 1 }, layout: "single", scrollTop: 120, scrollLeft: 0 });
    setDocView("doc-1", { layout: "cover" });
    expect(getDocView("doc-1")).toMatchObject({ layout: "cover", scrollTop: 120 });
    dropDocView("doc-1");
    expect(getDocView("doc-1")).toBeUndefined();
  });
});

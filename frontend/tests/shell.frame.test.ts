import { describe, expect, it } from "vitest";

import {
  blankPageCount,
  blankPageSize,
  recentSizeText,
  relativeTime,
  untitledTitle,
} from "../src/shell/homeText";
import { fuzzyScore, matchCommands, paletteCommands, removePaletteCommands, setPaletteCommands } from "../src/actions/palette";
import type { PaletteCommand } from "../src/actions/palette";
import { mergeStartupPaths, restartNotice } from "../src/shell/startup";
import { unsavedQuestion } from "../src/shell/App";

const cmd = (id: string, label: string, group = "App", keywords?: string): PaletteCommand => ({
  id,
  label,
  group,
  keywords,
  run: () => {},
});

describe("palette", () => {
  it("scores substrings above scattered matches and misses below zero", () => {
    expect(fuzzyScore("", "anything")).toBe(0);
    expect(fuzzyScore("zoom", "Zoom in")).toBe(1200);
    expect(fuzzyScore("in", "Zoom in")).toBe(995);
    expect(fuzzyScore("zi", "Zoom in")).toBeGreaterThan(0);
    expect(fuzzyScore("zi", "Zoom in")).toBeLessThan(995);
    expect(fuzzyScore("qq", "Zoom in")).toBe(-1);
  });

  it("lists owners in first-registration order, without disabled entries", () => {
    setPaletteCommands("app", [cmd("a1", "Open files…")]);
    setPaletteCommands("editor", [cmd("e1", "Zoom in", "Zoom"), { ...cmd("e2", "Save"), disabled: true }]);
    setPaletteCommands("app", [cmd("a1", "Open files…"), cmd("a2", "Go to Home")]);
    expect(paletteCommands().map((c) => c.id)).toEqual(["a1", "a2", "e1"]);
    removePaletteCommands("editor");
    expect(paletteCommands().map((c) => c.id)).toEqual(["a1", "a2"]);
    removePaletteCommands("app");
  });

  it("matches through the group and keywords only with a strong combined score", () => {
    const list = [cmd("t", "Merge", "Tools", "convert tool"), cmd("o", "Open files…", "File"), cmd("x", "Zoom in", "Zoom")];
    expect(matchCommands(list, "").map((c) => c.id)).toEqual(["t", "o", "x"]);
    expect(matchCommands(list, "zoom").map((c) => c.id)).toEqual(["x"]);
    // "convert" is only in the keywords: 1000 - 11 - 40 still lists it.
    expect(matchCommands(list, "convert").map((c) => c.id)).toEqual(["t"]);
    expect(matchCommands(list, "nothing like it")).toEqual([]);
    const many = Array.from({ length: 250 }, (_, i) => cmd(`c${i}`, `Command ${i}`));
    expect(matchCommands(many, " ")).toHaveLength(200);
    expect(matchCommands(many, "command")).toHaveLength(60);
  });
});

describe("home texts", () => {
  it("gives sizes and relative times", () => {
    expect(recentSizeText(null)).toBe("");
    expect(recentSizeText(0)).toBe("");
    expect(recentSizeText(10)).toBe("1 KB");
    expect(recentSizeText(1536)).toBe("2 KB");
    expect(recentSizeText(3 * 1024 * 1024 + 100000)).toBe("3.1 MB");
    const now = 1_000_000_000_000;
    const cases: [number, string][] = [
      [59, "just now"],
      [60, "1 min ago"],
      [3599, "59 min ago"],
      [3600, "1 h ago"],
      [25 * 3600, "yesterday"],
      [48 * 3600, "2 days ago"],
      [-30, "just now"],
    ];
    for (const [s, text] of cases) expect(relativeTime(now - s * 1000, now), String(s)).toBe(text);
  });

  it("sizes and names a new blank PDF", () => {
    expect(blankPageCount("")).toBe(1);
    expect(blankPageCount("0")).toBe(1);
    expect(blankPageCount("1200")).toBe(500);
    expect(blankPageCount("7")).toBe(7);
    expect(blankPageSize({ size: "a4", landscape: true })).toEqual({ width: 841.89, height: 595.28 });
    expect(untitledTitle([])).toBe("Untitled.pdf");
    expect(untitledTitle(["Untitled.pdf", "Untitled 2.pdf"])).toBe("Untitled 3.pdf");
    expect(untitledTitle(["Untitled 2.pdf"])).toBe("Untitled.pdf");
  });
});

describe("frame", () => {
  it("opens stored paths first, then launch files not among them", () => {
    expect(mergeStartupPaths(["/a/One.pdf", "/b.pdf"], ["/b.pdf", "/c.pdf"])).toEqual(["/a/One.pdf", "/b.pdf", "/c.pdf"]);
    // Another case is another file here.
    expect(mergeStartupPaths(["/a/One.pdf"], ["/a/one.pdf"])).toEqual(["/a/One.pdf", "/a/one.pdf"]);
    expect(mergeStartupPaths([], [])).toEqual([]);
  });

  it("says so when the host started the page again after its web process ended, and offers the snapshots", () => {
    expect(restartNotice("")).toBeNull();
    expect(restartNotice("?other=1")).toBeNull();
    expect(restartNotice("?restarted=crash")).toMatch(/^The window stopped unexpectedly and was started again\. .*recovery snapshots\.$/);
    expect(restartNotice("?restarted=memory")).toMatch(/^The window ran out of memory/);
  });

  it("counts unsaved documents in the close question", () => {
    expect(unsavedQuestion(1)).toBe("1 document has unsaved changes. Close Vornelo PDF and lose them?");
    expect(unsavedQuestion(2)).toBe("2 documents have unsaved changes. Close Vornelo PDF and lose them?");
  });
});

// Outputs written into a folder never replace an existing file, one of the
// run's inputs or another output of the run: the host says which paths name
// the same file, and a clashing set moves to the first free " (k)".
import { beforeEach, describe, expect, it, vi } from "vitest";

// path -> identity as the host would report it ("device:inode"); missing paths are null.
const ids = new Map<string, string>();
const asked: string[][] = [];
vi.mock("../src/bridge", () => ({
  invoke: async (name: string, payload: { paths: string[] }) => {
    if (name !== "file_identities") throw `Command ${name} not found`;
    asked.push(payload.paths);
    return payload.paths.map((p) => ids.get(p) ?? null);
  },
}));

import { nameAround, numberedPath, RunClaims, renamedNote } from "../src/tools/outputGuard";

beforeEach(() => {
  ids.clear();
  asked.length = 0;
});

describe("nameAround", () => {
  it("keeps the planned names when none exists, asking the host for inputs and outputs once each", async () => {
    ids.set("/d/in.pdf", "1:10");
    const got = await nameAround(["/d/in.pdf"], ["/d/in_p001.png", "/d/in_p002.png"]);
    expect(got).toEqual({ paths: ["/d/in_p001.png", "/d/in_p002.png"], renamed: 0 });
    expect(asked).toEqual([["/d/in.pdf"], ["/d/in_p001.png", "/d/in_p002.png"]]);
  });

  it("moves the whole set to the first number at which no name exists, so an earlier run's parts stay", async () => {
    ids.set("/d/r.pdf", "1:1");
    ids.set("/d/r_part1.pdf", "1:2");
    // Only part 2 of a " (2)" set exists: the set goes to " (3)" together.
    ids.set("/d/r_part2 (2).pdf", "1:3");
    const got = await nameAround(["/d/r.pdf"], ["/d/r_part1.pdf", "/d/r_part2.pdf", "/d/r_part3.pdf"]);
    expect(got).toEqual({ paths: ["/d/r_part1 (3).pdf", "/d/r_part2 (3).pdf", "/d/r_part3 (3).pdf"], renamed: 3 });
  });

  it("never lands on an input, by the same text or by another road to the same file", async () => {
    // The host can't see /gone/a.pdf, yet it is listed as the input.
    expect((await nameAround(["/gone/a.pdf"], ["/gone/a.pdf"])).paths).toEqual(["/gone/a (2).pdf"]);
    ids.set("/d/doc.pdf", "1:10");
    ids.set("/o/doc_p001.png", "1:10");
    expect((await nameAround(["/d/doc.pdf"], ["/o/doc_p001.png"])).paths).toEqual(["/o/doc_p001 (2).png"]);
  });

  it("compares names exactly: a name differing only in case is another file", async () => {
    ids.set("/d/A.pdf", "1:1");
    expect(await nameAround(["/d/A.pdf"], ["/d/a.pdf"])).toEqual({ paths: ["/d/a.pdf"], renamed: 0 });
  });

  it("numbers names with and without extension or folder", () => {
    expect(numberedPath("/d/a.b.pdf", 2)).toBe("/d/a.b (2).pdf");
    expect(numberedPath("/d/notes", 3)).toBe("/d/notes (3)");
    expect(numberedPath("x.png", 2)).toBe("x (2).png");
  });

  it("says how many files got new names", () => {
    expect(renamedNote(0)).toBe("");
    expect(renamedNote(1)).toBe(". 1 file got a new name so it doesn't replace an existing file");
    expect(renamedNote(2)).toBe(". 2 files got new names so they don't replace existing files");
  });
});

describe("RunClaims", () => {
  it("holds inputs and outputs by path and by identity, and tells whether a path exists", async () => {
    ids.set("/d/a.pdf", "1:1");
    ids.set("/link/a.pdf", "1:1");
    ids.set("/d/other.pdf", "1:5");
    const claims = await RunClaims.forInputs(["/d/a.pdf"]);
    expect(await claims.check(["/link/a.pdf"])).toEqual({ claimed: true, exists: true });
    expect(await claims.check(["/d/other.pdf"])).toEqual({ claimed: false, exists: true });
    expect(await claims.check(["/o/new.pdf"])).toEqual({ claimed: false, exists: false });
    // Claimed by path before it is written, then by the identity the write gave it.
    await claims.add(["/o/new.pdf"]);
    expect(await claims.check(["/o/new.pdf"])).toEqual({ claimed: true, exists: false });
    ids.set("/o/new.pdf", "1:9");
    ids.set("/o2/new.pdf", "1:9");
    await claims.add(["/o/new.pdf"]);
    expect(await claims.check(["/o2/new.pdf"])).toEqual({ claimed: true, exists: true });
  });
});

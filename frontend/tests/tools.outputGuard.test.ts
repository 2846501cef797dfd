// Outputs written into a folder never replace one of the run's inputs: the
// host says which paths name the same file, the guard renames only those.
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

import { keepOffInputs, renamedNote } from "../src/tools/outputGuard";

beforeEach(() => {
  ids.clear();
  asked.length = 0;
});

describe("keepOffInputs", () => {
  it("leaves outputs alone that aren't inputs, existing or not, and asks the host once", async () => {
    ids.set("/d/in.pdf", "1:10");
    ids.set("/d/in_p001.png", "1:11");
    const got = await keepOffInputs(["/d/in.pdf"], ["/d/in_p001.png", "/d/in_p002.png"]);
    expect(got).toEqual({ paths: ["/d/in_p001.png", "/d/in_p002.png"], renamed: 0 });
    expect(asked).toEqual([["/d/in.pdf", "/d/in_p001.png", "/d/in_p002.png"]]);
  });

  it("renames an output that is the input by another road, to the first free name", async () => {
    ids.set("/d/doc.pdf", "1:10");
    // doc_p001.png is the input's real file (doc.pdf links to it); "(2)" is a second link to it.
    ids.set("/d/doc_p001.png", "1:10");
    ids.set("/d/doc_p001 (2).png", "1:10");
    ids.set("/d/doc_p001 (3).png", "1:99");
    const got = await keepOffInputs(["/d/doc.pdf"], ["/d/doc_p001.png", "/d/doc_p002.png"]);
    // Another file of that name is no input, so it may be replaced, as every output may.
    expect(got).toEqual({ paths: ["/d/doc_p001 (3).png", "/d/doc_p002.png"], renamed: 1 });
  });

  it("treats the same text as the same file even when the host can't see it, and skips names the run itself uses", async () => {
    const got = await keepOffInputs(["/d/a.pdf"], ["/d/a.pdf", "/d/a (2).pdf"]);
    expect(got).toEqual({ paths: ["/d/a (3).pdf", "/d/a (2).pdf"], renamed: 1 });
  });

  it("compares names exactly: a name differing only in case is another file", async () => {
    ids.set("/d/A.pdf", "1:1");
    ids.set("/d/a.pdf", "1:2");
    const got = await keepOffInputs(["/d/A.pdf"], ["/d/a.pdf"]);
    expect(got).toEqual({ paths: ["/d/a.pdf"], renamed: 0 });
  });

  it("says how many files got new names", () => {
    expect(renamedNote(0)).toBe("");
    expect(renamedNote(1)).toBe(". 1 file got a new name so it doesn't replace its source");
    expect(renamedNote(2)).toBe(". 2 files got new names so they don't replace their sources");
  });
});

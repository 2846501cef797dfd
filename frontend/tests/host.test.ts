import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../src/bridge", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import {
  compressPdf,
  decryptSource,
  encodeHeaders,
  errorText,
  existingFiles,
  protectPdf,
  readFileBytes,
  reprotectPdf,
  writeFileBytes,
} from "../src/core/host";

beforeEach(() => {
  invoke.mockClear();
  invoke.mockImplementation(() => Promise.resolve(null));
});

describe("errorText", () => {
  it.each([
    ["an Error", new Error("Couldn't read"), "Couldn't read"],
    ["a host text", "That password didn't work.", "That password didn't work."],
    ["a message-bearing object", { message: "from worker" }, "from worker"],
    ["a number", 42, "42"],
    ["null", null, "null"],
  ])("%s", (_name, err, expected) => expect(errorText(err)).toBe(expected));
});

describe("header encoding", () => {
  it("percent-encodes UTF-8 of everything but the unreserved characters", () => {
    const headers = encodeHeaders({ "x-pw": "a b%c/é✓", "x-src-path": "/home/zoë/My File.pdf" });
    expect(headers["x-pw"]).toBe("a%20b%25c%2F%C3%A9%E2%9C%93");
    expect(headers["x-src-path"]).toBe("%2Fhome%2Fzo%C3%AB%2FMy%20File.pdf");
    expect(decodeURIComponent(headers["x-pw"])).toBe("a b%c/é✓");
    expect(encodeHeaders({ p: "-_.!~*'()Az9" }).p).toBe("-_.!~*'()Az9");
  });

  it("sends the preset and the hash as they are", () => {
    expect(encodeHeaders({ "x-preset": "high", "x-hash": "ab12" })).toEqual({ "x-preset": "high", "x-hash": "ab12" });
  });
});

describe("wrappers", () => {
  const pdf = new Uint8Array([37, 80, 68, 70]);

  it("passes a password with spaces, percent signs and non-ASCII letters intact", async () => {
    invoke.mockResolvedValue(new Uint8Array([1]));
    await decryptSource(pdf, "pass 100% ünïcødé");
    const [name, body, options] = invoke.mock.calls[0];
    expect(name).toBe("decrypt_source");
    expect(body).toBe(pdf);
    expect(decodeURIComponent(options.headers["x-pw"])).toBe("pass 100% ünïcødé");
    expect(options.headers["x-pw"]).not.toMatch(/[ %](?![0-9A-F]{2})/);
  });

  it("protect sends both passwords and the permissions as encoded JSON", async () => {
    invoke.mockResolvedValue(new Uint8Array([2]));
    const out = await protectPdf(pdf, "u 1", "o&2", { print: true, copy: false, modify: true });
    expect(out).toEqual(new Uint8Array([2]));
    const { headers } = invoke.mock.calls[0][2];
    expect(decodeURIComponent(headers["x-user-pw"])).toBe("u 1");
    expect(decodeURIComponent(headers["x-owner-pw"])).toBe("o&2");
    expect(JSON.parse(decodeURIComponent(headers["x-perms"]))).toEqual({ print: true, copy: false, modify: true });
  });

  it("reprotect, compress and write name their headers", async () => {
    invoke.mockResolvedValue(new Uint8Array(0));
    await reprotectPdf(pdf, "pw", "/a b/c.pdf");
    await compressPdf(pdf, "medium");
    invoke.mockResolvedValue(null);
    await writeFileBytes("/tmp dir/out.pdf", pdf);
    expect(invoke.mock.calls.map((c) => [c[0], c[2].headers])).toEqual([
      ["reprotect_pdf", { "x-pw": "pw", "x-src-path": "%2Fa%20b%2Fc.pdf" }],
      ["compress_pdf", { "x-preset": "medium" }],
      ["write_file", { path: "%2Ftmp%20dir%2Fout.pdf" }],
    ]);
  });

  it("turns a raw reply into a byte array", async () => {
    invoke.mockResolvedValue(new Uint8Array([9, 8]).buffer);
    expect(await readFileBytes("/x.pdf")).toEqual(new Uint8Array([9, 8]));
    expect(invoke).toHaveBeenCalledWith("read_file", { path: "/x.pdf" });
  });

  it("passes host failures on unchanged", async () => {
    const rejection = (p: Promise<unknown>) => p.then(() => "resolved", (e: unknown) => e);
    invoke.mockImplementation(() => Promise.reject("That password didn't work."));
    expect(await rejection(decryptSource(pdf, "x"))).toBe("That password didn't work.");
    invoke.mockImplementation(() => Promise.reject("Couldn't read /gone.pdf: No such file or directory"));
    expect(await rejection(existingFiles(["/gone.pdf"]))).toBe("Couldn't read /gone.pdf: No such file or directory");
  });
});

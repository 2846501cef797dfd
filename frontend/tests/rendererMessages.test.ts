import { describe, expect, it } from "vitest";
import { copyableRendererMessage } from "../src/core/renderer/rendererMessages";

// An array indexed by four-byte character codes, as the renderer builds for a
// UTF-16 CMap: a handful of entries, billions of slots.
function codeMap(): string[] {
  const map: string[] = [];
  map[0x41] = "A";
  map[0xd840dc00] = "\u{20000}";
  return map;
}

interface FontRecord {
  buffer: ArrayBuffer;
  charProcOperatorList: undefined;
  extra: Record<string, unknown> | undefined;
}

function fontMessage(extra: Record<string, unknown> | undefined) {
  const record: FontRecord = { buffer: new ArrayBuffer(8), charProcOperatorList: undefined, extra };
  return {
    sourceName: "worker",
    targetName: "main",
    action: "commonobj",
    data: ["g_d0_f1", "Font", record] as [string, string, FontRecord],
  };
}

describe("messages from the renderer's worker", () => {
  it("leaves out of a font record the maps too long to copy, keeping everything else", () => {
    const widths = Array.from({ length: 0x10000 }, (_, i) => i % 1000);
    const extra = {
      cMap: { _map: codeMap(), name: "UniGB-UTF16-H", useCMap: null },
      // A CMap that builds on another one: the long map sits one level down.
      toUnicode: { _map: [], parent: { _map: codeMap() } },
      toFontChar: codeMap(),
      widths,
      isSerifFont: true,
      isMonospace: false,
      type: "CIDFontType0",
    };
    const message = fontMessage(extra);
    const copy = copyableRendererMessage(message) as ReturnType<typeof fontMessage>;
    expect(copy.data[2].extra).toEqual({ widths, isSerifFont: true, isMonospace: false, type: "CIDFontType0" });
    expect(copy.data[2].buffer).toBe(message.data[2].buffer);
    expect(copy.data.slice(0, 2)).toEqual(["g_d0_f1", "Font"]);
    expect(copy.action).toBe("commonobj");
    expect(structuredClone(copy)).toEqual(copy);
    // The worker's own record is untouched.
    expect(Object.keys(message.data[2].extra!)).toContain("cMap");
  });

  it("passes every other message through as it is", () => {
    const dense = fontMessage({ cMap: { _map: ["a", "b"] }, isSerifFont: false });
    const cases: unknown[] = [
      dense,
      fontMessage(undefined),
      { action: "commonobj", data: ["img_1", "Image", { data: codeMap() }] },
      { action: "GetOperatorList", data: { pageIndex: 0 } },
      { callbackId: 3, isReply: true, data: codeMap() },
      null,
      "ready",
    ];
    for (const message of cases) expect(copyableRendererMessage(message)).toBe(message);
  });
});

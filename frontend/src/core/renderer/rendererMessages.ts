// What the renderer's worker sends the page, made safe for WebKit to copy.
//
// With the extra font properties on, every font record carries the font's
// CMap and Unicode maps: arrays indexed by character code. For four-byte
// codes (UTF-16 CMaps such as UniGB-UTF16-H or UniJIS-UTF16-H, or ToUnicode
// entries wider than their code space) such an array is billions of slots
// long while holding a few thousand entries. WebKit's structured clone walks
// it slot by slot, so the worker never reaches its next message and every
// page of the document stays blank. Nothing in the page reads those maps;
// they are left out of the copy, while the font itself stays whole in the
// worker.

// Arrays up to this length are dense enough to copy: two-byte codes and CIDs
// never need more.
const longestCopied = 0x10000;

function tooLongToCopy(value: unknown, depth: number): boolean {
  if (Array.isArray(value)) return value.length > longestCopied;
  if (!value || typeof value !== "object" || depth === 0) return false;
  // A CMap keeps its map under a field of its own, and the CMap it builds on beside it.
  return Object.values(value as Record<string, unknown>).some((v) => tooLongToCopy(v, depth - 1));
}

interface FontMessage {
  action: "commonobj";
  data: [string, "Font", { extra?: Record<string, unknown> } & Record<string, unknown>];
}

function isFontMessage(message: unknown): message is FontMessage {
  if (!message || typeof message !== "object") return false;
  const { action, data } = message as { action?: unknown; data?: unknown };
  return action === "commonobj" && Array.isArray(data) && data[1] === "Font" && !!data[2] && typeof data[2] === "object";
}

/** The message itself, or a copy whose font record leaves out maps too long to copy. */
export function copyableRendererMessage(message: unknown): unknown {
  if (!isFontMessage(message)) return message;
  const [id, type, font] = message.data;
  const extra = font.extra;
  if (!extra || typeof extra !== "object") return message;
  const heavy = Object.keys(extra).filter((key) => tooLongToCopy(extra[key], 2));
  if (heavy.length === 0) return message;
  const kept = { ...extra };
  for (const key of heavy) delete kept[key];
  return { ...message, data: [id, type, { ...font, extra: kept }] };
}

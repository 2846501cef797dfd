// The entries of a ZIP archive as they lie in the file, read from its
// central directory: name and compression method, in the order of their
// local headers.
export interface ZipEntry {
  name: string;
  method: "stored" | "deflate" | number;
  offset: number;
}

export function zipEntries(bytes: Uint8Array): ZipEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Error("no end of central directory");
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries: ZipEntry[] = [];
  for (let i = 0; i < count; i++) {
    if (view.getUint32(at, true) !== 0x02014b50) throw new Error(`bad central header ${i}`);
    const method = view.getUint16(at + 10, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const offset = view.getUint32(at + 42, true);
    if (view.getUint32(offset, true) !== 0x04034b50) throw new Error(`bad local header ${i}`);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    entries.push({ name, method: method === 0 ? "stored" : method === 8 ? "deflate" : method, offset });
    at += 46 + nameLength + extra + comment;
  }
  return entries.sort((a, b) => a.offset - b.offset);
}

// PDF's byte classes, and the scans of a file's raw bytes that need no parse.

/** 1 at PDF's white-space bytes. */
export const isPdfWhiteSpace = new Uint8Array(256);
for (const c of [0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]) isPdfWhiteSpace[c] = 1;

/** 1 at the bytes that end a name, a number or a keyword: white space and the delimiters. */
export const endsName = new Uint8Array(256);
for (let c = 0; c < 256; c++) endsName[c] = isPdfWhiteSpace[c]!;
for (const c of [0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]) endsName[c] = 1;

// The encryption dictionary is named in the trailer, or in a cross-reference
// stream's dictionary, and neither is ever compressed: a file whose bytes
// never spell the name /Encrypt (also with letters escaped as #xx) is not
// encrypted, and needs no parse of every object to say so. Compressed
// streams hold slashes in plenty, and many a "/#" or "/E" by chance, so the
// name is read whole before it counts.
const encryptKey = new TextEncoder().encode("Encrypt");
const slash = 0x2f;
const hash = 0x23;

function hexValue(c: number | undefined): number {
  if (c === undefined) return -1;
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  return -1;
}

// Whether the name that starts after the slash at `at` is /Encrypt.
function namesEncrypt(bytes: Uint8Array, at: number): boolean {
  let j = at + 1;
  for (let m = 0; m < encryptKey.length; m++) {
    let c = bytes[j];
    if (c === undefined || endsName[c]) return false;
    if (c === hash) {
      const hi = hexValue(bytes[j + 1]);
      const lo = hexValue(bytes[j + 2]);
      if (hi >= 0 && lo >= 0) {
        c = hi * 16 + lo;
        j += 3;
      } else j++;
    } else j++;
    if (c !== encryptKey[m]) return false;
  }
  const next = bytes[j];
  return next === undefined || endsName[next] === 1;
}

/** Whether the bytes may hold an encryption dictionary: false only when they surely don't. */
export function mayBeEncrypted(data: Uint8Array | ArrayBuffer): boolean {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  for (let i = bytes.indexOf(slash); i !== -1; i = bytes.indexOf(slash, i + 1)) {
    if (namesEncrypt(bytes, i)) return true;
  }
  return false;
}

// PDF's byte classes, for the readers that scan a file's raw bytes.

/** 1 at PDF's white-space bytes. */
export const isPdfWhiteSpace = new Uint8Array(256);
for (const c of [0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]) isPdfWhiteSpace[c] = 1;

/** 1 at the bytes that end a name, a number or a keyword: white space and the delimiters. */
export const endsName = new Uint8Array(256);
for (let c = 0; c < 256; c++) endsName[c] = isPdfWhiteSpace[c]!;
for (const c of [0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]) endsName[c] = 1;

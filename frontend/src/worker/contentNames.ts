// The resource names a page's content can use: every name token of its
// content streams. A superset is harmless; a resource left out would break
// the page, so any stream that can't be read safely makes the answer "all".
import { Unzlib, unzlibSync } from "fflate";
import { PDFArray, PDFContentStream, PDFName, PDFRawStream, PDFStream, type PDFContext, type PDFObject } from "pdf-lib";

import { endsName } from "../model/pdfSyntax";
import { nameOf, resolve } from "./pdfObjects";

// Decoded content beyond this is left unscanned (and all resources kept):
// a decompression bomb must not take the worker's memory.
const maxDecoded = 32 * 1024 * 1024;
const slice = 16 * 1024;
// Deflate shrinks data at most about 1032 to 1: a stream this short can't
// decode past the cap, and is inflated in one go.
const surelyUnderCap = Math.floor(maxDecoded / 1032);

function inflateCapped(data: Uint8Array): Uint8Array | null {
  if (data.length <= surelyUnderCap) {
    try {
      return unzlibSync(data);
    } catch {
      // A damaged stream: the sliced inflate below keeps what it gives.
    }
  }
  const parts: Uint8Array[] = [];
  let total = 0;
  let over = false;
  const z = new Unzlib((chunk) => {
    total += chunk.length;
    if (total > maxDecoded) over = true;
    else parts.push(chunk);
  });
  try {
    for (let at = 0; at < data.length && !over; at += slice) {
      z.push(data.subarray(at, Math.min(data.length, at + slice)), at + slice >= data.length);
    }
  } catch {
    // A damaged stream ends where it breaks: what came out is scanned.
    if (parts.length === 0) return null;
  }
  if (over) return null;
  const out = new Uint8Array(total);
  let k = 0;
  for (const p of parts) {
    out.set(p, k);
    k += p.length;
  }
  return out;
}

const FilterName = PDFName.of("Filter");
const DecodeParmsName = PDFName.of("DecodeParms");

function decoded(ctx: PDFContext, stream: PDFStream): Uint8Array | null {
  if (stream instanceof PDFContentStream) return stream.getUnencodedContents();
  if (!(stream instanceof PDFRawStream)) return null;
  const filter = resolve(ctx, stream.dict.get(FilterName));
  if (filter === undefined) return stream.getContents();
  let name: string | undefined;
  if (filter instanceof PDFArray) {
    if (filter.size() !== 1) return null;
    name = nameOf(ctx, filter.get(0));
  } else {
    name = nameOf(ctx, filter);
  }
  if (name !== "FlateDecode" && name !== "Fl") return null;
  if (stream.dict.get(DecodeParmsName) !== undefined) return null;
  return inflateCapped(stream.getContents());
}

function scanNames(bytes: Uint8Array, into: Set<string>): void {
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] !== 0x2f) continue;
    let j = i + 1;
    let name = "";
    while (j < bytes.length && !endsName[bytes[j]!]) {
      const b = bytes[j]!;
      if (b === 0x23 && j + 2 < bytes.length) {
        const hex = String.fromCharCode(bytes[j + 1]!, bytes[j + 2]!);
        if (/^[0-9a-fA-F]{2}$/.test(hex)) {
          name += String.fromCharCode(parseInt(hex, 16));
          j += 3;
          continue;
        }
      }
      name += String.fromCharCode(b);
      j++;
    }
    into.add(name);
    i = j - 1;
  }
}

/** The names the content uses, or null when some stream couldn't be scanned. */
export function contentNames(ctx: PDFContext, contents: PDFObject | undefined): Set<string> | null {
  const names = new Set<string>();
  const value = resolve(ctx, contents);
  const streams: PDFObject[] = [];
  if (value instanceof PDFArray) for (let i = 0; i < value.size(); i++) streams.push(value.get(i));
  else if (value !== undefined) streams.push(value);
  for (const s of streams) {
    const stream = resolve(ctx, s);
    if (!(stream instanceof PDFStream)) continue;
    const bytes = decoded(ctx, stream);
    if (!bytes) return null;
    scanNames(bytes, names);
  }
  return names;
}

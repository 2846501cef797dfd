// Writing a built document: pdf-lib's layout with object streams and a
// cross-reference stream, compressed by fflate. pdf-lib's own writer sets up
// a fresh pako deflater for every stream, which for the few small streams of
// a split part or a short export costs more than building the pages, and it
// pauses for a timer tick every 50 objects. Its streams are copied into the
// file byte by byte, which for a long document's pages is much of the save;
// here they are copied whole.
import { zlibSync } from "fflate";
import {
  PDFCrossRefStream,
  PDFDocument,
  PDFHeader,
  PDFInvalidObject,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFObjectStream,
  PDFRawStream,
  PDFRef,
  PDFStream,
  PDFTrailer,
  PDFWriter,
  type PDFContext,
} from "pdf-lib";

const objectsPerStream = 50;

// Below this, a stream's data is stored in its deflate stream as it is:
// compressing it would save a few hundred bytes, and the compressor sets up
// some 170 KB of tables for every stream, which for the small files a split
// writes by the hundred is much of their writing.
const storedBelow = 4096;

function compressed(stream: PDFObjectStream | PDFCrossRefStream): PDFRawStream {
  const raw = stream.getUnencodedContents();
  const data = zlibSync(raw, raw.length < storedBelow ? { level: 0 } : {});
  // Sets what the stream's dictionary derives from its entries (a
  // cross-reference stream's /W and /Index).
  stream.updateDict();
  const dict = stream.dict;
  dict.set(PDFName.of("Filter"), PDFName.of("FlateDecode"));
  dict.set(PDFName.of("Length"), PDFNumber.of(data.length));
  return PDFRawStream.of(dict, data);
}

const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const streamStart = ascii("\nstream\n");
const streamEnd = ascii("\nendstream");
const objectEnd = ascii("\nendobj\n\n");

function putText(text: string, buffer: Uint8Array, at: number): number {
  for (let i = 0; i < text.length; i++) buffer[at + i] = text.charCodeAt(i);
  return text.length;
}

// As PDFStream.copyBytesInto writes it, with the contents copied in one go.
function putStream(stream: PDFStream, buffer: Uint8Array, at: number): number {
  stream.updateDict();
  let offset = at + stream.dict.copyBytesInto(buffer, at);
  buffer.set(streamStart, offset);
  offset += streamStart.length;
  const contents = stream.getContents();
  buffer.set(contents, offset);
  offset += contents.length;
  buffer.set(streamEnd, offset);
  return offset + streamEnd.length - at;
}

class FlateStreamWriter extends PDFWriter {
  constructor(context: PDFContext) {
    super(context, Infinity);
  }

  override async serializeToBuffer(): Promise<Uint8Array> {
    const { size, header, indirectObjects, trailer } = await this.computeBufferSize();
    const buffer = new Uint8Array(size);
    let offset = header.copyBytesInto(buffer, 0);
    buffer[offset++] = 0x0a;
    buffer[offset++] = 0x0a;
    for (const [ref, object] of indirectObjects) {
      offset += putText(`${ref.objectNumber} ${ref.generationNumber} obj\n`, buffer, offset);
      offset += object instanceof PDFStream ? putStream(object, buffer, offset) : object.copyBytesInto(buffer, offset);
      buffer.set(objectEnd, offset);
      offset += objectEnd.length;
    }
    offset += trailer.copyBytesInto(buffer, offset);
    // The sizes were reckoned as pdf-lib reckons them; a mismatch would leave
    // every offset in the cross-reference stream wrong.
    if (offset !== size) throw new Error(`the file came out ${offset} bytes long, not ${size}`);
    return buffer;
  }

  protected override async computeBufferSize() {
    const ctx = this.context;
    let objectNumber = ctx.largestObjectNumber + 1;
    const header = PDFHeader.forVersion(1, 7);
    let size = header.sizeInBytes() + 2;
    const xref = PDFCrossRefStream.create(this.createTrailerDict(), false);
    const written: [PDFRef, PDFObject][] = [];
    const chunks: [PDFRef, PDFObject][][] = [];
    const chunkRefs: PDFRef[] = [];
    for (const entry of ctx.enumerateIndirectObjects()) {
      const [ref, object] = entry;
      // Streams, the encryption dictionary and objects of a later generation
      // can't live in an object stream.
      if (ref === ctx.trailerInfo.Encrypt || object instanceof PDFStream || object instanceof PDFInvalidObject || ref.generationNumber !== 0) {
        written.push(entry);
        xref.addUncompressedEntry(ref, size);
        size += this.computeIndirectObjectSize(entry);
        continue;
      }
      let chunk = chunks[chunks.length - 1];
      if (!chunk || chunk.length === objectsPerStream) {
        chunks.push((chunk = []));
        chunkRefs.push(PDFRef.of(objectNumber++));
      }
      xref.addCompressedEntry(ref, chunkRefs[chunkRefs.length - 1]!, chunk.length);
      chunk.push(entry);
    }
    chunks.forEach((chunk, i) => {
      const entry: [PDFRef, PDFObject] = [chunkRefs[i]!, compressed(PDFObjectStream.withContextAndObjects(ctx, chunk, false))];
      xref.addUncompressedEntry(entry[0], size);
      size += this.computeIndirectObjectSize(entry);
      written.push(entry);
    });
    const xrefRef = PDFRef.of(objectNumber++);
    xref.dict.set(PDFName.of("Size"), PDFNumber.of(objectNumber));
    xref.addUncompressedEntry(xrefRef, size);
    const xrefOffset = size;
    const xrefEntry: [PDFRef, PDFObject] = [xrefRef, compressed(xref)];
    size += this.computeIndirectObjectSize(xrefEntry);
    written.push(xrefEntry);
    const trailer = PDFTrailer.forLastCrossRefSectionOffset(xrefOffset);
    size += trailer.sizeInBytes();
    return { size, header, indirectObjects: written, trailer };
  }
}

/**
 * The document's bytes, as `doc.save({ useObjectStreams: true })` writes
 * them, for a document whose pages, fonts and images are all in place
 * (flushed) and whose form pdf-lib never opened.
 */
export function writePdf(doc: PDFDocument): Promise<Uint8Array> {
  return new FlateStreamWriter(doc.context).serializeToBuffer();
}

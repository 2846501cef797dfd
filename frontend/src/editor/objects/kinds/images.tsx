// Images and signatures: the picture stretched over its box, which keeps
// the picture's shape when resized.
import type { ImageObject } from "../../../model/records";
import { boxKind, withOpacity } from "./objectKind";

// One URL per asset for the page's life: the same asset shows on many pages
// and in undo history, and re-encoding it per drawing would cost memory.
const imageUrls = new Map<string, string>();

export function objectImageUrl(o: Pick<ImageObject, "assetId" | "bytes" | "mime">): string {
  let url = imageUrls.get(o.assetId);
  if (!url) {
    url = URL.createObjectURL(new Blob([o.bytes as BlobPart], { type: o.mime }));
    imageUrls.set(o.assetId, url);
  }
  return url;
}

export const imageKind = boxKind<ImageObject>({
  draw: (o) => <img className="ov-img" src={objectImageUrl(o)} alt="" draggable={false} style={{ opacity: o.opacity }} />,
  restyle: withOpacity,
  panelValues: (o) => ({ opacity: o.opacity }),
  rows: ["opacity", "rotation"],
});

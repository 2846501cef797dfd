// The click tools that put a picture on the page: the Sign tool with the
// chosen saved signature and the Image tool with the picked picture. The box
// stands upright on the shown page, centred on the press.

import { displayRectToPage, type PageGeometry, type Point } from "../../model/geometry";
import type { ImageAsset, ImageObject } from "../../model/records";

export interface PlacedAsset extends ImageAsset {
  assetId: string;
}

// A signature goes on at the width of a handwritten one on a form line.
export const signatureWidth = 160;

export function signatureAsset(signature: { id: string; bytes: Uint8Array; w: number; h: number }): PlacedAsset {
  return { bytes: signature.bytes, mime: "image/png", w: signature.w, h: signature.h, assetId: `sig-${signature.id}` };
}

/** The object a press at `press` (a display point) places. */
export function placedAssetObject(
  id: string,
  kind: ImageObject["kind"],
  asset: PlacedAsset,
  g: PageGeometry,
  press: Point,
): ImageObject {
  const base = kind === "signature" ? signatureWidth : Math.min(0.75 * asset.w, 0.6 * g.Dw);
  const width = Math.max(20, base);
  const height = (width * asset.h) / Math.max(1, asset.w);
  const box = displayRectToPage(g, press.x, press.y, width, height);
  return { id, kind, ...box, opacity: 1, assetId: asset.assetId, bytes: asset.bytes, mime: asset.mime };
}

export const noSignatureText = "Create a signature first (Signatures in the sidebar).";

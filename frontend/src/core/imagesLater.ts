// The image functions bring the PDF writer (and its PNG decoder) with them,
// half a megabyte the first page never needs: loaded when an image first
// comes in, by whoever takes one.
import type { ImageAsset } from "../model/model";

export async function toImageAsset(bytes: Uint8Array): Promise<ImageAsset> {
  return (await import("./imageFiles")).toImageAsset(bytes);
}

export async function imageToPdf(bytes: Uint8Array): Promise<Uint8Array> {
  return (await import("./imageFiles")).imageToPdf(bytes);
}

// The served families as browser font faces. Apart from the rest of the font
// code, which reads fonts through the renderer: the frame registers these
// without loading the renderer.
import { cssFamilyName, fontCatalogue, type FaceKey } from "../../model/text/fontCatalogue";

let facesRegistered = false;

export function registerFontFaces(): void {
  if (facesRegistered) return;
  facesRegistered = true;
  if (typeof FontFace === "undefined" || typeof document === "undefined") return;
  for (const entry of fontCatalogue) {
    if (!entry.files) continue;
    const family = cssFamilyName(entry);
    for (const [face, url] of Object.entries(entry.files) as [FaceKey, string][]) {
      const fontFace = new FontFace(family, `url("${url}")`, {
        weight: face === "b" || face === "bi" ? "700" : "400",
        style: face === "i" || face === "bi" ? "italic" : "normal",
      });
      document.fonts.add(fontFace);
      // Typed signatures show script faces at once; the rest load on first use.
      if (entry.group === "script") fontFace.load().catch(() => {});
    }
  }
}

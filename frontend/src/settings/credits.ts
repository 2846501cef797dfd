// The About card's credits: what the program is built from, each with the
// version this build really carries (the host's from its own build, the
// front end's from the packages bundled in), never a list kept by hand.

declare const __VNO_BUNDLED_VERSIONS__: Record<string, string>;

export interface Credit {
  name: string;
  what: string;
  license: string;
}

/** The host's answer to `component_versions`: component name to version text. */
export type HostVersions = Record<string, string>;

export function bundledVersions(): Record<string, string> {
  return typeof __VNO_BUNDLED_VERSIONS__ === "object" ? __VNO_BUNDLED_VERSIONS__ : {};
}

function named(name: string, version: string | undefined): string {
  return version ? `${name} ${version}` : name;
}

export function credits(host: HostVersions, bundled: Record<string, string> = bundledVersions()): Credit[] {
  return [
    { name: named("qpdf", host.qpdf), what: "Password protection, unlock and file optimization", license: "Apache-2.0" },
    { name: named("PDF.js", bundled["pdfjs-dist"]), what: "Page rendering, text and forms", license: "Apache-2.0" },
    {
      name: `${named("pdf-lib", bundled["pdf-lib"])} + ${named("fontkit", bundled["@pdf-lib/fontkit"])}`,
      what: "Writing PDFs, embedding fonts",
      license: "MIT",
    },
    {
      name: [named("libqpdf", host.qpdf), named("libjpeg-turbo", host.libjpeg), named("libpng", host.libpng)].join(", "),
      what: "Image compression",
      license: "Apache-2.0, IJG, BSD-3-Clause, libpng-2.0",
    },
    { name: "Great Vibes, Allura, Sacramento", what: "Signature and script fonts", license: "SIL Open Font License 1.1" },
    {
      name: "Lato, Roboto, Open Sans, Lora, JetBrains Mono, Caveat",
      what: "Text box fonts",
      license: "SIL Open Font License 1.1",
    },
    { name: named("Tesseract.js", bundled["tesseract.js"]), what: "OCR (text recognition), fully offline", license: "Apache-2.0" },
    {
      name: `${named("GTK", host.gtk)} + ${named("WebKitGTK", host.webkitgtk)}`,
      what: "App framework",
      license: "LGPL-2.1-or-later, BSD-2-Clause",
    },
  ];
}

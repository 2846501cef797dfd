// The tools page's tools, in tab order.

export const toolTabs = [
  { id: "merge", label: "Merge" },
  { id: "split", label: "Split" },
  { id: "img2pdf", label: "Images → PDF" },
  { id: "pdf2img", label: "PDF → Images" },
  { id: "compress", label: "Compress" },
  { id: "protect", label: "Protect" },
  { id: "unlock", label: "Unlock" },
  { id: "ocr", label: "OCR" },
  { id: "totext", label: "PDF → Text" },
  { id: "toword", label: "PDF → Word" },
  { id: "extract", label: "Extract images" },
  { id: "grayscale", label: "Grayscale" },
  { id: "batch", label: "Batch" },
] as const;

export type ToolTabId = (typeof toolTabs)[number]["id"];

export const quickTools: { id: ToolTabId; title: string; subtitle: string; glyph: number }[] = [
  { id: "merge", title: "Merge", subtitle: "Combine PDFs into one", glyph: 0xe8f1 },
  { id: "split", title: "Split", subtitle: "By ranges or every N pages", glyph: 0xe8c6 },
  { id: "img2pdf", title: "Images → PDF", subtitle: "JPG, PNG, WebP to PDF", glyph: 0xeb9f },
  { id: "pdf2img", title: "PDF → Images", subtitle: "Export pages as PNG/JPG", glyph: 0xe8b9 },
  { id: "compress", title: "Compress", subtitle: "Shrink file size", glyph: 0xe73f },
  { id: "protect", title: "Protect", subtitle: "Add a password", glyph: 0xe72e },
  { id: "unlock", title: "Unlock", subtitle: "Remove a password", glyph: 0xe785 },
  { id: "ocr", title: "OCR", subtitle: "Make scans searchable", glyph: 0xe8d2 },
  { id: "toword", title: "PDF → Word", subtitle: "Editable .docx", glyph: 0xe8a5 },
  { id: "totext", title: "PDF → Text", subtitle: "Plain .txt", glyph: 0xe8e9 },
  { id: "extract", title: "Extract images", subtitle: "Every embedded image", glyph: 0xeb9f },
  { id: "batch", title: "Batch", subtitle: "Many files, many steps", glyph: 0xe8b1 },
];

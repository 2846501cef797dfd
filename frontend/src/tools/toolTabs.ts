// The tools page's tools, in tab order. Each tab's panel is named in
// `panels` of ToolsPane.tsx, typed to hold every id here; this table stays
// free of the panels themselves so the home screen can list the tools
// without loading them.

import type { IconName } from "../ui/icons";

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

export const quickTools: { id: ToolTabId; title: string; subtitle: string; icon: IconName }[] = [
  { id: "merge", title: "Merge", subtitle: "Combine PDFs into one", icon: "merge" },
  { id: "split", title: "Split", subtitle: "By ranges or every N pages", icon: "split" },
  { id: "img2pdf", title: "Images → PDF", subtitle: "JPG, PNG, WebP to PDF", icon: "image" },
  { id: "pdf2img", title: "PDF → Images", subtitle: "Export pages as PNG/JPG", icon: "photo" },
  { id: "compress", title: "Compress", subtitle: "Shrink file size", icon: "compress" },
  { id: "protect", title: "Protect", subtitle: "Add a password", icon: "lock" },
  { id: "unlock", title: "Unlock", subtitle: "Remove a password", icon: "unlock" },
  { id: "ocr", title: "OCR", subtitle: "Make scans searchable", icon: "text" },
  { id: "toword", title: "PDF → Word", subtitle: "Editable .docx", icon: "document" },
  { id: "totext", title: "PDF → Text", subtitle: "Plain .txt", icon: "plain-text" },
  { id: "extract", title: "Extract images", subtitle: "Every embedded image", icon: "image" },
  { id: "batch", title: "Batch", subtitle: "Many files, many steps", icon: "shuffle" },
];

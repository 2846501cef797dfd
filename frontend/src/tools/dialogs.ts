// The tool panels' file dialogs. Each gives nothing when the user cancels.

import { openDialog, saveDialog } from "../bridge";

export async function pickFile(filterName: string, extensions: readonly string[]): Promise<string | null> {
  const chosen = await openDialog({ multiple: false, filters: [{ name: filterName, extensions: [...extensions] }] });
  return typeof chosen === "string" ? chosen : null;
}

export async function pickFiles(filterName: string, extensions: readonly string[]): Promise<string[]> {
  const chosen = await openDialog({ multiple: true, filters: [{ name: filterName, extensions: [...extensions] }] });
  if (!chosen) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

export async function pickFolder(defaultPath?: string, title?: string): Promise<string | null> {
  const chosen = await openDialog({
    directory: true,
    multiple: false,
    ...(defaultPath ? { defaultPath } : {}),
    ...(title ? { title } : {}),
  });
  return typeof chosen === "string" ? chosen : null;
}

/** The chosen path, with ".extension" added unless it already ends so (in any case). */
export async function askSaveFile(defaultPath: string, filterName: string, extension: string): Promise<string | null> {
  const chosen = await saveDialog({ defaultPath, filters: [{ name: filterName, extensions: [extension] }] });
  if (!chosen) return null;
  const dotted = `.${extension}`;
  return chosen.toLowerCase().endsWith(dotted.toLowerCase()) ? chosen : chosen + dotted;
}

// Where a panel's one output PDF goes: the save dialog proposes the input's
// stem plus the panel's suffix beside the input; the written file joins the
// recent list.

import { useCallback } from "react";

import { useDocs } from "../core/docsStore";
import { writeFileBytes } from "../core/host";
import { besidePath, stemOf } from "../core/paths";
import { askSavePath } from "../core/saving/savePipeline";

/** The chosen path, or null when the dialog was cancelled. */
export function askOutputBeside(input: string, suffix: string): Promise<string | null> {
  return askSavePath(besidePath(input, `${stemOf(input)}${suffix}`));
}

/**
 * Writes a panel's output; over a file a tab holds that another program
 * changed since, the user is asked first. The path written (another one
 * when the user chose it then), or null when the user cancelled.
 */
export function useWriteOutput(): (path: string, bytes: Uint8Array) => Promise<string | null> {
  const { rememberRecent, confirmWrite } = useDocs();
  return useCallback(
    async (path: string, bytes: Uint8Array) => {
      const target = await confirmWrite(path);
      if (target === null) return null;
      await writeFileBytes(target, bytes);
      await rememberRecent(target);
      return target;
    },
    [confirmWrite, rememberRecent],
  );
}

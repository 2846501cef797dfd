// What choosing two tools asks first: the edit-text tool's notice, and the
// image tool's file, without which the tool isn't chosen.

import { useEffect, useState } from "react";

import { errorText, readFileBytes } from "../../core/host";
import { toImageAsset } from "../../core/imagesLater";
import { makeId } from "../../model/ids";
import { pickFile } from "../../tools/dialogs";
import type { EditorStore } from "../objects/editorStore";
import { textEditNoticeSeen } from "../dialogs/TextEditNotice";

/** Whether the edit-text notice shows, and how it closes: each time the tool is chosen, until the notice is confirmed. */
export function useTextEditNotice(tool: EditorStore["tool"]): [boolean, () => void] {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (tool === "edittext" && !textEditNoticeSeen()) setOpen(true);
  }, [tool]);
  return [open, () => setOpen(false)];
}

/** The image tool is chosen only once there is an image to place. */
export async function pickImage(
  editor: Pick<EditorStore, "setTool" | "setPendingImage">,
  notify: (text: string, kind?: "info" | "error") => void,
): Promise<void> {
  try {
    const path = await pickFile("Images", ["png", "jpg", "jpeg", "webp", "bmp", "gif"]);
    if (!path) return;
    const asset = await toImageAsset(await readFileBytes(path));
    editor.setTool("image");
    editor.setPendingImage({ ...asset, assetId: makeId("img") });
    notify("Click the page to place the image");
  } catch (err) {
    notify(errorText(err), "error");
  }
}

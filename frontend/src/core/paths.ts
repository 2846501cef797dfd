// Naming files from their paths. Both separators count, so a path that came
// from another system still gives its file name.

export const imageExtensions = ["png", "jpg", "jpeg", "webp", "bmp", "gif"] as const;
export const openableExtensions = ["pdf", ...imageExtensions] as const;

/** The last piece of the path; the whole path when that piece is empty. */
export function baseName(path: string): string {
  const pieces = path.split(/[/\\]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? path : last;
}

/** Lower-case text after the base name's last dot; "" when it has none. */
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isPdfPath(path: string): boolean {
  return extensionOf(path) === "pdf";
}

export function isImagePath(path: string): boolean {
  return (imageExtensions as readonly string[]).includes(extensionOf(path));
}

/** Linux file names are case-sensitive: two paths name the same file only when equal. */
export function samePath(a: string, b: string): boolean {
  return a === b;
}

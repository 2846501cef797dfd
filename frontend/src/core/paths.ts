// Naming files from their paths. Every path comes from this machine, where
// only "/" separates: a backslash is part of a name ("draft\v2.pdf"), and
// cutting there would give a wrong name, or a folder that isn't the file's.

export const imageExtensions = ["png", "jpg", "jpeg", "webp", "bmp", "gif"] as const;
export const openableExtensions = ["pdf", ...imageExtensions] as const;

/** The last piece of the path; the whole path when that piece is empty. */
export function baseName(path: string): string {
  const pieces = path.split("/");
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

/** The path without its last separator and what follows it. */
export function dirName(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at);
}

export function joinPath(folder: string, name: string): string {
  return `${folder}/${name}`;
}

/** A file named `name` in the folder of `path` (just `name` when it has no folder). */
export function besidePath(path: string, name: string): string {
  const folder = dirName(path);
  return folder === "" ? name : joinPath(folder, name);
}

/** The file name without its last extension. */
export function stemOf(path: string): string {
  return baseName(path).replace(/\.[^.]*$/, "");
}

/** The extension with its dot ("" when the name has none), as `stemOf` leaves it off. */
export function dottedExtension(path: string): string {
  const name = baseName(path);
  return name.slice(stemOf(name).length);
}

export function byteSizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

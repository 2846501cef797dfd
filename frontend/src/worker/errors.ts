// The worker's own failures. Their names travel to the page in the reply, so
// callers can tell an encrypted source from any other failure.

export class ExportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ExportError";
  }
}

export class EncryptedSourceError extends Error {
  readonly sourceName: string;
  constructor(sourceName: string) {
    super(
      `"${sourceName}" is encrypted. Saving pages from encrypted PDFs needs the Unlock tool, ` +
        "which arrives in a later update.",
    );
    this.name = "EncryptedSourceError";
    this.sourceName = sourceName;
  }
}

/** A request that names a file the worker no longer holds: the page sends its bytes again. */
export class FileNotHeldError extends Error {
  constructor() {
    super("The build worker no longer holds that file.");
    this.name = "FileNotHeldError";
  }
}

/**
 * Sources the build's reader can't take as they are, though the viewer
 * shows them: the page has the host rewrite them and builds again.
 */
export class DamagedSourceError extends Error {
  readonly sources: string[];
  constructor(sources: readonly { id: string; name: string }[]) {
    const names = sources.map((s) => `"${s.name}"`).join(", ");
    super(`${names} can't be saved as ${sources.length === 1 ? "it stands: its" : "they stand: their"} inner structure is damaged and needs a repair first.`);
    this.name = "DamagedSourceError";
    this.sources = sources.map((s) => s.id);
  }
}

/** The refusal of a file that even its repaired copy didn't make readable. */
export function unreadableText(name: string): string {
  return `"${name}" can't be saved: its inner structure is too damaged to rebuild, even after a repair. Print it to a new PDF (Print, then Print to File), or ask for a new copy of the file.`;
}

export function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    const m = (err as { message: string }).message;
    if (m) return m;
  }
  return String(err);
}

/** "Couldn't read "<name>": <reason>". */
export function readFailure(name: string, err: unknown): ExportError {
  return new ExportError(`Couldn't read "${name}": ${errorText(err)}`);
}

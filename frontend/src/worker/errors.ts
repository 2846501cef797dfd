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

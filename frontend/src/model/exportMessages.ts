// The messages between the page and the PDF build worker. Both sides import
// these types; the worker answers every request with one reply of the same id.

import type { PageRef, FormValue } from "./model";
import type { PageDataPart } from "./pageData";
import type { Decorations, DocumentMeta } from "./records";

export interface ExportSource {
  id: string;
  /** Used in the worker's messages. */
  name: string;
  /** Already decrypted by the page: a job never carries a password. */
  bytes: Uint8Array;
  /** For a page rebuilt from another source's page (a redacted page): that page. */
  rebuiltFrom?: { srcId: string; srcIndex: number };
  /** The bytes are the host's rewrite of a file the build couldn't read. */
  repaired?: boolean;
}

export interface ExportFile {
  name: string;
  bytes: Uint8Array;
}

/** One document to build; its page data (`overlays`, `textEdits`, ...) by page key, current pages only. */
export interface ExportJob extends PageDataPart {
  sources: ExportSource[];
  pages: PageRef[];
  formValues?: Record<string, FormValue>;
  decorations?: Decorations;
  meta?: DocumentMeta;
  fonts?: Record<string, Uint8Array>;
  flattenForms?: boolean;
  flattenAnnots?: boolean;
  title?: string;
  fileName?: string;
  dateText?: string;
  fontLog?: string[];
}

export type ExportRequestBody =
  | { op: "build"; job: ExportJob }
  | { op: "merge"; files: ExportFile[] }
  | { op: "split"; bytes: Uint8Array; name: string; groups: number[][] }
  | { op: "splitOpen"; bytes: Uint8Array; name: string }
  | { op: "splitPart"; handle: number; group: number[] }
  | { op: "splitClose"; handle: number }
  | { op: "count"; bytes: Uint8Array; name: string }
  | { op: "encrypted"; bytes: Uint8Array }
  | { op: "plainCopy"; bytes: Uint8Array }
  // `bytes` only when the worker doesn't hold the file numbered `file` already.
  | { op: "fontLook"; file: number; bytes?: Uint8Array; page: number; font: string };

export type ExportRequest = ExportRequestBody & { id: number };

export interface ExportErrorInfo {
  name: string;
  message: string;
  /** For a source the build's reader can't take: the ids of those to repair. */
  sources?: string[];
}

export interface ExportReply {
  id: number;
  result?: unknown;
  error?: ExportErrorInfo;
  /**
   * Set on a word that the request is still under way (the share of it
   * done, 0 to 1), which settles nothing: a long build says it is alive,
   * so the page's watchdog can tell it from one that stopped answering.
   */
  progress?: number;
}

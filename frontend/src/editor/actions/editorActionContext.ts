// What the editor's actions and menus read of the workspace on each render:
// a module of its own, so the action table and the menus built from it both
// reach it without importing each other.

import type { ZoomSetting } from "../../core/viewPrefs";
import type { MarkupStyle } from "../../model/records";
import type { EditorStore } from "../objects/editorStore";
import type { ObjectActions } from "./objectActions";
import type { PageActions } from "./pageActions";
import type { FindState } from "../layers/useFind";
import type { LayoutMode } from "../viewer/viewerLayout";

/** The document-wide dialogs of the editor. */
export type DocDialog = "decorations" | "properties" | "grayscale" | "blank" | "redact" | "ocr";

export interface EditorActionContext {
  busy: boolean;
  pageCount: number;
  /** Save in place; with `saveAs` the "Save as" dialog. */
  save: (saveAs: boolean) => void;
  zoom: ZoomSetting;
  zoomBy: (factor: number) => void;
  setZoomMode: (mode: "width" | "page") => void;
  actualSize: () => void;
  layout: LayoutMode;
  setLayout: (layout: LayoutMode) => void;
  night: boolean;
  toggleNight: () => void;
  snap: boolean;
  toggleSnap: () => void;
  /** Scrolls to the page and makes it current; `record` puts the place left on the back list. */
  jumpToPage: (index: number, record?: boolean) => void;
  /** Focuses the toolbar's page box, its text selected or not. */
  focusPageBox: (select: boolean) => void;
  canBack: boolean;
  canForward: boolean;
  goBack: () => void;
  goForward: () => void;
  /** The image tool's file dialog; the tool is chosen only once an image is. */
  pickImage: () => void;
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
  // Absent until the workspace holds the print dialog, the presentation and
  // the Document dialogs; their controls show only where they do something.
  print?: () => void;
  present?: () => void;
  openDialog?: (dialog: DocDialog) => void;
  editor: Pick<EditorStore, "setTool" | "tool" | "selection" | "selectedObjects" | "textEditSel" | "style" | "applyStyle" | "setDefaults" | "setSelection">;
  find: Pick<FindState, "open" | "show" | "close" | "next" | "prev">;
  /** The pages a page action works on: the selected thumbnails, else the current page. */
  pageTargetCount: number;
  pageTargetKeys: ReadonlySet<string>;
  targetsHaveCrop: boolean;
  /** Selected thumbnails. */
  thumbCount: number;
  selectAllPages: () => void;
  clearThumbs: () => void;
  /** The other open documents, the page menu's places to copy to and insert from. */
  otherDocs: readonly { id: string; title: string }[];
  /** Pages holding redaction marks. */
  redactionPages: number;
  pages: PageActions;
  objects: ObjectActions;
  deletePages: () => void;
  /** Marks up the selected page text, with a comment on the first markup when asked. */
  markSelection: (style: MarkupStyle, withComment: boolean) => void;
  copySelection: () => void;
  /** Marks the selected page text for redaction. */
  redactSelection: () => void;
}

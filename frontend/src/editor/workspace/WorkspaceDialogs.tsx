// The menus and dialogs the workspace opens over its document: which are
// open (`useWorkspaceDialogs`), and drawing them (`WorkspaceDialogs`).

import { useState } from "react";

import { errorText, openUrl } from "../../core/host";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { ContextMenu, type ContextMenuItem } from "../../ui";
import type { DocDialog, EditorActionContext } from "../actions/editorActions";
import { documentMenuItems, pageMenuItems, viewMenuItems } from "../actions/editorMenus";
import { objectMenuItems } from "../actions/objectMenu";
import { DocumentDialogs } from "../dialogs/DocumentDialogs";
import { OpenLinkDialog } from "../dialogs/OpenLinkDialog";
import { PrintDialog } from "../dialogs/PrintDialog";
import { noSaveAsOptions, SaveAsDialog, type SaveAsDialogProps, type SaveAsOptions } from "../dialogs/SaveAsDialog";
import { TextEditNotice } from "../dialogs/TextEditNotice";
import type { EditorStore } from "../objects/editorStore";
import { PresentationView } from "../viewer/PresentationView";
import { useTextEditNotice } from "./toolPrompts";

export type OpenMenu =
  | { kind: "view" | "document"; x: number; y: number }
  | { kind: "page"; x: number; y: number }
  | { kind: "paste"; x: number; y: number; pageKey: string };

export interface WorkspaceDialogsState {
  menu: OpenMenu | null;
  setMenu(menu: OpenMenu | null): void;
  saveAsOpen: boolean;
  setSaveAsOpen(open: boolean): void;
  /** The "Save as" dialog's choices, kept between openings. */
  saveAs: SaveAsOptions;
  setSaveAs(options: SaveAsOptions): void;
  docDialog: DocDialog | null;
  setDocDialog(dialog: DocDialog | null): void;
  printing: boolean;
  setPrinting(on: boolean): void;
  presenting: boolean;
  setPresenting(on: boolean): void;
  /** A web address a link asks to open, waiting for the user's yes. */
  pendingUrl: string | null;
  setPendingUrl(url: string | null): void;
  textNotice: boolean;
  closeTextNotice(): void;
}

export function useWorkspaceDialogs(tool: EditorStore["tool"]): WorkspaceDialogsState {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [saveAsOpen, setSaveAsOpen] = useState(false);
  const [saveAs, setSaveAs] = useState<SaveAsOptions>(noSaveAsOptions);
  const [docDialog, setDocDialog] = useState<DocDialog | null>(null);
  const [printing, setPrinting] = useState(false);
  const [presenting, setPresenting] = useState(false);
  const [pendingUrl, setPendingUrl] = useState<string | null>(null);
  const [textNotice, closeTextNotice] = useTextEditNotice(tool);
  return {
    menu, setMenu, saveAsOpen, setSaveAsOpen, saveAs, setSaveAs, docDialog, setDocDialog,
    printing, setPrinting, presenting, setPresenting, pendingUrl, setPendingUrl, textNotice, closeTextNotice,
  };
}

export interface WorkspaceDialogsProps {
  dialogs: WorkspaceDialogsState;
  doc: Doc;
  current: number;
  /** What the menus' items read and run; the document dialogs act on its target pages. */
  context: EditorActionContext;
  editor: Pick<EditorStore, "objMenu" | "setObjMenu" | "selection">;
  exec(command: EditCommand): void;
  /** "Save as" with the dialog's choices. */
  save: SaveAsDialogProps["onChoose"];
  notify(text: string, kind?: "info" | "error"): void;
}

export function WorkspaceDialogs({ dialogs: d, doc, current, context, editor, exec, save, notify }: WorkspaceDialogsProps) {
  const objects = context.objects;
  const url = d.pendingUrl;
  const menuItems = (m: OpenMenu): ContextMenuItem[] => {
    switch (m.kind) {
      case "view":
        return viewMenuItems(context);
      case "document":
        return documentMenuItems(context);
      case "page":
        return pageMenuItems(context);
      case "paste":
        return [{ label: "Paste", hint: "Ctrl+V", onClick: () => objects.paste(m.pageKey) }];
    }
  };
  return (
    <>
      {d.menu && <ContextMenu x={d.menu.x} y={d.menu.y} items={menuItems(d.menu)} onClose={() => d.setMenu(null)} />}
      {editor.objMenu && (
        <ContextMenu
          x={editor.objMenu.x}
          y={editor.objMenu.y}
          items={objectMenuItems({ doc, selection: editor.selection, exec, actions: objects })}
          onClose={() => editor.setObjMenu(null)}
        />
      )}
      {d.textNotice && <TextEditNotice onClose={d.closeTextNotice} />}
      {d.printing && (
        <PrintDialog session={doc} current={current} onClose={() => d.setPrinting(false)} onError={(message) => notify(message, "error")} />
      )}
      {d.presenting && (
        <PresentationView
          session={doc}
          start={current}
          night={context.night}
          onExit={(index) => {
            d.setPresenting(false);
            requestAnimationFrame(() => context.jumpToPage(index));
          }}
        />
      )}
      {d.docDialog && (
        <DocumentDialogs
          dialog={d.docDialog}
          session={doc}
          targets={[...context.pageTargetKeys]}
          onExec={exec}
          onClose={() => d.setDocDialog(null)}
          notify={notify}
        />
      )}
      {url !== null && (
        <OpenLinkDialog
          url={url}
          onOpen={() => void openUrl(url).catch((err) => notify(`Couldn't open the link: ${errorText(err)}`, "error"))}
          onClose={() => d.setPendingUrl(null)}
        />
      )}
      {d.saveAsOpen && (
        <SaveAsDialog
          options={d.saveAs}
          onChange={d.setSaveAs}
          hasForms={Object.values(doc.sources).some((s) => s.hasForms)}
          onChoose={(options) => {
            d.setSaveAsOpen(false);
            save(options);
          }}
          onClose={() => d.setSaveAsOpen(false)}
        />
      )}
    </>
  );
}

// Moving through the document: jumps to a page, a link's destination or a
// comment, and back and forward through the places jumped from.

import { useRef, useState } from "react";
import type { MutableRefObject, RefObject } from "react";

import type { CommentEntry } from "../../model/comments";
import type { Doc } from "../../model/model";
import type { EditorStore } from "../objects/editorStore";
import { resolveDestination, type LinkTarget } from "../layers/destinations";
import type { ViewerHandle } from "../viewer/Viewer";
import { emptyNav, recordNav, stepNav, type NavLists, type NavLocation } from "./navHistory";

export interface WorkspaceNavDeps {
  doc: Doc;
  /** The newest document and current page, for async work and the key handler. */
  now: MutableRefObject<{ doc: Doc; current: number }>;
  viewer: RefObject<ViewerHandle>;
  setCurrent(index: number): void;
  notify(text: string, kind?: "info" | "error"): void;
  /** A link to a web address: asked about before it opens. */
  showUrl(url: string): void;
  editor: Pick<EditorStore, "setSelection" | "setCommentId" | "flashObject">;
}

export interface WorkspaceNav {
  nav: NavLists;
  /** Puts the place shown now on the back list. */
  recordLocation(): void;
  go(dir: "back" | "forward"): void;
  /** Scrolls to the page and makes it current; `record` puts the place left on the back list. */
  jumpToPage(index: number, record?: boolean): void;
  openDestination(srcId: string, dest: string | unknown[]): void;
  /** The viewer's one link callback; it always reaches the newest handler. */
  onLink(t: LinkTarget): void;
  /** From the comments list: to the object, selected, with its comment open. */
  jumpToComment(entry: CommentEntry): void;
}

export function useWorkspaceNav({ doc, now, viewer, setCurrent, notify, showUrl, editor }: WorkspaceNavDeps): WorkspaceNav {
  const [nav, setNavState] = useState<NavLists>(emptyNav);
  // Two steps before the next render see each other's lists.
  const navNow = useRef(nav);
  navNow.current = nav;
  const setNav = (lists: NavLists) => {
    navNow.current = lists;
    setNavState(lists);
  };

  const location = (): NavLocation | null => {
    const at = viewer.current?.getLocation();
    const page = at ? now.current.doc.pages[at.index] : undefined;
    return at && page ? { key: page.key, dy: at.dy } : null;
  };
  const recordLocation = () => setNav(recordNav(navNow.current, location()));
  const restore = (loc: NavLocation) => {
    const index = now.current.doc.pages.findIndex((p) => p.key === loc.key);
    if (index < 0) return false;
    viewer.current?.setLocation(index, loc.dy);
    setCurrent(index);
    return true;
  };
  const go = (dir: "back" | "forward") => setNav(stepNav(navNow.current, dir, location(), restore).lists);

  const jumpToPage = (index: number, record = false) => {
    const count = now.current.doc.pages.length;
    if (count === 0) return;
    const target = Math.max(0, Math.min(Math.trunc(index), count - 1));
    if (record && target !== now.current.current) recordLocation();
    viewer.current?.scrollToPage(target);
    setCurrent(target);
  };

  const openDestination = (srcId: string, dest: string | unknown[]) => {
    const source = doc.sources[srcId];
    if (!source) return;
    void resolveDestination(source, dest).then((d) => {
      if (!d) return notify("That link's destination couldn't be found.", "error");
      const index = now.current.doc.pages.findIndex((p) => p.kind === "src" && p.srcId === srcId && p.srcIndex === d.srcIndex);
      if (index < 0) return notify("The linked page isn't in this document any more.", "error");
      recordLocation();
      viewer.current?.scrollToPoint(index, d.left, d.top);
      setCurrent(index);
    });
  };

  const followLink = (t: LinkTarget) => {
    if (t.dest) return openDestination(t.srcId, t.dest);
    if (t.url) return showUrl(t.url);
    const last = now.current.doc.pages.length - 1;
    const at = now.current.current;
    const named: Record<string, () => void> = {
      NextPage: () => jumpToPage(at + 1, true),
      PrevPage: () => jumpToPage(at - 1, true),
      FirstPage: () => jumpToPage(0, true),
      LastPage: () => jumpToPage(last, true),
      GoBack: () => go("back"),
      GoForward: () => go("forward"),
    };
    if (t.action && Object.hasOwn(named, t.action)) named[t.action]!();
  };
  const linkHandler = useRef(followLink);
  linkHandler.current = followLink;
  const [onLink] = useState(() => (t: LinkTarget) => linkHandler.current(t));

  const jumpToComment = ({ pageKey, pageIndex, obj }: CommentEntry) => {
    recordLocation();
    viewer.current?.scrollToPoint(pageIndex, obj.x, Math.max(0, obj.y - 40));
    setCurrent(pageIndex);
    editor.setSelection({ pageKey, ids: [obj.id] });
    editor.setCommentId(obj.id);
    // The selection frame alone is easy to miss on a busy page.
    editor.flashObject(obj.id);
  };

  return { nav, recordLocation, go, jumpToPage, openDestination, onLink, jumpToComment };
}

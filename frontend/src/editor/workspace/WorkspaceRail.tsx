// The rail beside the viewer: the page thumbnails or the bookmarks.

import { useState } from "react";

import type { Doc } from "../../model/model";
import type { PageActions } from "../actions/pageActions";
import { OutlinePanel } from "../panels/OutlinePanel";
import { PanelTabs } from "../panels/PanelTabs";
import { useStartupShown } from "../panels/useStartupShown";
import { ThumbnailRail } from "../viewer/ThumbnailRail";

export interface WorkspaceRailProps {
  doc: Doc;
  current: number;
  thumbs: ReadonlySet<string>;
  setThumbs(keys: Set<string>): void;
  jumpToPage(index: number): void;
  pages: PageActions;
  openDestination(srcId: string, dest: string | unknown[]): void;
  onUrl(url: string): void;
  onMenu(x: number, y: number): void;
}

export function WorkspaceRail({ doc, current, thumbs, setThumbs, jumpToPage, pages, openDestination, onUrl, onMenu }: WorkspaceRailProps) {
  const [railTab, setRailTab] = useState<"pages" | "outline">("pages");
  const startupShown = useStartupShown();
  return (
    <div className="rail">
      <PanelTabs
        tabs={[
          ["pages", "Pages"],
          ["outline", "Bookmarks"],
        ]}
        value={railTab}
        onChange={setRailTab}
      />
      {railTab === "outline" ? (
        <OutlinePanel session={doc} onDest={openDestination} onUrl={onUrl} />
      ) : !startupShown ? (
        // The rail's own box, empty until the start's first picture is up, so nothing moves.
        <div className="thumb-rail" />
      ) : (
        <ThumbnailRail
          session={doc}
          current={current}
          selected={thumbs}
          onSelect={setThumbs}
          onNavigate={(i) => jumpToPage(i)}
          onMove={(keys, index) => pages.move(keys, index)}
          onDropToTab={(docId, keys) => void pages.copyToTab(docId, keys)}
          onMenu={(x, y) => onMenu(x, y)}
        />
      )}
    </div>
  );
}

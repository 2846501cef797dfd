// The crop tool's bar over the viewer: what to do with the drawn box, and
// taking an existing crop off.
import type { CropDraft } from "../objects/editorStore";
import type { PageActions } from "../actions/pageActions";
import { ActionRow, tooltip } from "../../ui";

export interface CropBarProps {
  draft: CropDraft | null;
  thumbCount: number;
  anyCrop: boolean;
  pages: Pick<PageActions, "applyCrop" | "uncrop">;
  clearDraft: () => void;
}

export function CropBar({ draft, thumbCount, anyCrop, pages, clearDraft }: CropBarProps) {
  return (
    // A press here neither clears the selection nor starts a crop drag.
    <div className="crop-bar" onPointerDown={(e) => e.stopPropagation()}>
      {draft ? (
        <>
          <span>Crop to the box:</span>
          <ActionRow
            small
            cancel={clearDraft}
            extra={[
              ...(thumbCount > 1 ? [{ label: `${thumbCount} selected pages`, onClick: () => pages.applyCrop("selected") }] : []),
              { label: "All pages", onClick: () => pages.applyCrop("all") },
            ]}
            primary={{ label: "This page", onClick: () => pages.applyCrop("page") }}
          />
        </>
      ) : (
        <span>Drag a box over the area to keep. Same box can then go to selected or all pages.</span>
      )}
      {anyCrop && (
        <button
          type="button"
          className="btn btn-small btn-secondary"
          {...tooltip("Remove the crop from the current / selected pages")}
          onClick={pages.uncrop}
        >
          Remove crop
        </button>
      )}
    </div>
  );
}

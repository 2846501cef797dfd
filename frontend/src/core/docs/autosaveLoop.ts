// The autosave loop of the open documents, running while the provider is mounted.

import { useEffect, useRef } from "react";
import type { MutableRefObject } from "react";

import type { AutosaveMark } from "../saving/autosave";
import { createAutosaver, startAutosaveLoop } from "../saving/autosave";
import type { Doc } from "../../model/model";

/** Starts the loop; gives the last snapshot write of each document, which a save or a close drops. */
export function useAutosaveLoop(docsRef: MutableRefObject<Doc[]>): Map<string, AutosaveMark> {
  const marks = useRef(new Map<string, AutosaveMark>()).current;
  useEffect(() => {
    const autosaver = createAutosaver({
      docIds: () => docsRef.current.map((d) => d.id),
      doc: (id) => docsRef.current.find((d) => d.id === id),
      marks,
    });
    return startAutosaveLoop(autosaver);
  }, [marks, docsRef]);
  return marks;
}

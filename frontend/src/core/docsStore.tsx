// The one owner of the open documents, made of its parts in docs/: the
// documents and their operations, the notice line, the busy flag and the
// recent list, each its own context, so a component that shows one part
// doesn't render again when another changes.

import { createContext, useContext, useMemo } from "react";
import type { ReactNode } from "react";

import type { BusyState } from "./docs/busy";
import { BusyContext, useBusySlots } from "./docs/busy";
import type { DocumentsStore } from "./docs/documents";
import { DocumentsContext, useDocumentList } from "./docs/documents";
import { inProvider } from "./docs/inProvider";
import type { NoticeState } from "./docs/notice";
import { NoticeContext, useNoticeLine } from "./docs/notice";
import type { RecentFiles } from "./docs/recentFiles";
import { RecentFilesContext, useRecentList } from "./docs/recentFiles";

/** All of the store: the documents, the recent list, the notice and the busy flag. */
export interface DocsStore extends DocumentsStore, RecentFiles, NoticeState, BusyState {}

const DocsContext = createContext<DocsStore | null>(null);

/** All of the store; renders again on any change of any part. */
export function useDocs(): DocsStore {
  return inProvider(useContext(DocsContext), "useDocs");
}

export function DocsProvider({ children }: { children: ReactNode }) {
  const notice = useNoticeLine();
  const { notify, clearToast, toast } = notice;
  const { busy, setBusy, begin } = useBusySlots();
  const recentFiles = useRecentList();
  const documents = useDocumentList({ notify, clearToast, begin, setBusy, rememberRecent: recentFiles.rememberRecent });

  const busyState = useMemo<BusyState>(() => ({ busy, setBusy }), [busy, setBusy]);
  const store = useMemo<DocsStore>(
    () => ({ ...documents, ...recentFiles, toast, busy }),
    [documents, recentFiles, toast, busy],
  );

  return (
    <DocumentsContext.Provider value={documents}>
      <RecentFilesContext.Provider value={recentFiles}>
        <NoticeContext.Provider value={notice}>
          <BusyContext.Provider value={busyState}>
            <DocsContext.Provider value={store}>{children}</DocsContext.Provider>
          </BusyContext.Provider>
        </NoticeContext.Provider>
      </RecentFilesContext.Provider>
    </DocumentsContext.Provider>
  );
}

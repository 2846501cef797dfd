// The host's recent list as last received; a failed call leaves it as it was.

import { createContext, useCallback, useContext, useMemo, useState } from "react";

import type { RecentFile } from "../host";
import { addRecentFile, getRecentFiles, removeRecentFile } from "../host";
import { inProvider } from "./inProvider";

export interface RecentFiles {
  recent: RecentFile[];
  refreshRecent(): Promise<void>;
  forgetRecent(path: string): Promise<void>;
  rememberRecent(path: string): Promise<void>;
}

export const RecentFilesContext = createContext<RecentFiles | null>(null);

/** The recent list and its three calls. */
export function useRecentFiles(): RecentFiles {
  return inProvider(useContext(RecentFilesContext), "useRecentFiles");
}

/** The provider's recent list; its functions never change. */
export function useRecentList(): RecentFiles {
  const [recent, setRecent] = useState<RecentFile[]>([]);
  // Each call answers with the whole list.
  const take = useCallback(async (call: () => Promise<RecentFile[]>) => {
    try {
      setRecent(await call());
    } catch {
      // The list stays as it was.
    }
  }, []);
  const refreshRecent = useCallback(() => take(getRecentFiles), [take]);
  const forgetRecent = useCallback((path: string) => take(() => removeRecentFile(path)), [take]);
  const rememberRecent = useCallback((path: string) => take(() => addRecentFile(path)), [take]);
  return useMemo(() => ({ recent, refreshRecent, forgetRecent, rememberRecent }), [recent, refreshRecent, forgetRecent, rememberRecent]);
}

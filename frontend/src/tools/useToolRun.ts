// One run of a panel's task at a time, with its failure shown as a toast.

import { useCallback, useState } from "react";

import { useDocs } from "../core/docsStore";
import { errorText } from "../core/host";
import { useToolJob } from "./toolJobs";

export function useToolRun(): { running: boolean; run: (task: () => Promise<unknown>) => Promise<void> } {
  const { notify } = useDocs();
  const [running, setRunning] = useState(false);
  useToolJob(running);
  const run = useCallback(
    async (task: () => Promise<unknown>) => {
      setRunning(true);
      try {
        await task();
      } catch (err) {
        notify(errorText(err), "error");
      } finally {
        setRunning(false);
      }
    },
    [notify],
  );
  return { running, run };
}

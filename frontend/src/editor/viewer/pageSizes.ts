// Pages' sizes arrive after a document opens (see core/loader): views that
// lay pages out read this version so they lay them out again when they do.

import { useSyncExternalStore } from "react";

import { pageSizesVersion, subscribePageSizes } from "../../core/loader";

export function usePageSizesVersion(): number {
  return useSyncExternalStore(subscribePageSizes, pageSizesVersion);
}

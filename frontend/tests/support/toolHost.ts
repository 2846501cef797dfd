// The bridge as the tool panels' tests see it: the save tests' host, an open
// dialog that answers from a list, and files known by more than one name.
import { host, saveInvoke } from "./saveHost";

// What the open dialog answers next, in order (null: cancelled).
export const openAnswers: (string | string[] | null)[] = [];
// Extra names for one file, as links give them: path -> the path it really is.
export const links = new Map<string, string>();

/** The module `src/bridge` is mocked with: `vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge)`. */
export const toolBridge = {
  invoke: async (name: string, payload?: unknown, options?: { headers?: Record<string, string> }) => {
    if (name === "file_identities") {
      return (payload as { paths: string[] }).paths.map((p) => {
        const real = links.get(p) ?? p;
        return host.files.has(real) ? `1:${real}` : null;
      });
    }
    return saveInvoke(name, payload, options);
  },
  openDialog: async () => openAnswers.shift() ?? null,
  saveDialog: async (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
};

// The saved signature images, listed once at start and then changed only by
// adding and removing, served to the editor and the signatures page.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";

import { invoke } from "../bridge";
import { invokeRaw, readFileBytes } from "./host";

export interface SignatureInfo {
  id: string;
  path: string;
  created: number;
}

export interface Signature {
  id: string;
  bytes: Uint8Array;
  /** An object URL of the PNG, for display. */
  url: string;
  w: number;
  h: number;
}

export interface SignaturesStore {
  signatures: Signature[];
  loading: boolean;
  activeId: string | null;
  setActiveId(id: string | null): void;
  active: Signature | null;
  add(png: Uint8Array): Promise<void>;
  remove(id: string): Promise<void>;
}

const SignaturesContext = createContext<SignaturesStore | null>(null);

export function useSignatures(): SignaturesStore {
  const store = useContext(SignaturesContext);
  if (!store) throw new Error("useSignatures outside SignaturesProvider");
  return store;
}

/** The store when there is one (pictures of pages drawn outside the app have none). */
export function useOptionalSignatures(): SignaturesStore | null {
  return useContext(SignaturesContext);
}

async function pixelSize(blob: Blob): Promise<{ w: number; h: number }> {
  const bitmap = await createImageBitmap(blob);
  try {
    return { w: bitmap.width, h: bitmap.height };
  } finally {
    bitmap.close();
  }
}

export async function loadSignature(info: SignatureInfo): Promise<Signature> {
  const bytes = await readFileBytes(info.path);
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" });
  const { w, h } = await pixelSize(blob);
  return { id: info.id, bytes, url: URL.createObjectURL(blob), w, h };
}

export function SignaturesProvider({ children }: { children: ReactNode }) {
  const [signatures, setSignatures] = useState<Signature[]>([]);
  const [loading, setLoading] = useState(true);
  const [activeId, setActiveId] = useState<string | null>(null);
  // remove() needs the list as it stands, not as the last render saw it.
  const listRef = useRef<Signature[]>([]);
  // Removed before the start-up list arrived: that list may still name them.
  const removed = useRef(new Set<string>()).current;

  const setList = useCallback((next: Signature[]) => {
    listRef.current = next;
    setSignatures(next);
  }, []);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const infos = await invoke<SignatureInfo[]>("list_signatures");
        const loaded = await Promise.allSettled(infos.map(loadSignature));
        const ok = loaded.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
        if (!alive) {
          for (const s of ok) URL.revokeObjectURL(s.url);
          return;
        }
        // Signatures added while the list was on its way stay, newest first;
        // the list's own copy of one of them, or of one removed meanwhile, goes.
        const held = new Set(listRef.current.map((s) => s.id));
        const fresh = ok.filter((s) => !held.has(s.id) && !removed.has(s.id));
        for (const s of ok) if (!fresh.includes(s)) URL.revokeObjectURL(s.url);
        const list = [...listRef.current, ...fresh];
        setList(list);
        setActiveId((current) => current ?? list[0]?.id ?? null);
      } catch {
        // No list: the library starts empty.
      } finally {
        if (alive) setLoading(false);
      }
    })();
    return () => {
      alive = false;
    };
  }, [removed, setList]);

  const add = useCallback(
    async (png: Uint8Array) => {
      const info = await invokeRaw("save_signature", png) as SignatureInfo;
      const signature = await loadSignature(info);
      setList([signature, ...listRef.current]);
      setActiveId(signature.id);
    },
    [setList],
  );

  const remove = useCallback(
    async (id: string) => {
      await invoke("delete_signature", { id });
      removed.add(id);
      const gone = listRef.current.find((s) => s.id === id);
      const rest = listRef.current.filter((s) => s.id !== id);
      setList(rest);
      if (gone) URL.revokeObjectURL(gone.url);
      setActiveId((current) => (current === id ? (rest[0]?.id ?? null) : current));
    },
    [removed, setList],
  );

  const active = useMemo(() => signatures.find((s) => s.id === activeId) ?? null, [signatures, activeId]);
  const store = useMemo<SignaturesStore>(
    () => ({ signatures, loading, activeId, setActiveId, active, add, remove }),
    [signatures, loading, activeId, active, add, remove],
  );
  return <SignaturesContext.Provider value={store}>{children}</SignaturesContext.Provider>;
}

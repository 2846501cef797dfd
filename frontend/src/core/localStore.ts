// The webview's local storage as the settings modules use it: a storage that
// is full, switched off or holding junk only costs a setting, never an error.

export function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Full or unavailable storage only loses a setting.
  }
}

/** The stored JSON value, or null when missing or unreadable. */
export function readJson(key: string): unknown {
  const text = readKey(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

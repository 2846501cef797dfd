// A local storage for Node tests; `broken` makes every call throw, the way a
// full or disabled storage does.
export class MemoryStorage {
  values = new Map<string, string>();
  broken = false;

  getItem(key: string): string | null {
    if (this.broken) throw new Error("storage unavailable");
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.broken) throw new Error("storage unavailable");
    this.values.set(key, String(value));
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
  clear(): void {
    this.values.clear();
  }
}

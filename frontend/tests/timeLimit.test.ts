import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TimeLimitError, withTimeLimit } from "../src/core/timeLimit";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("withTimeLimit", () => {
  it("rejects with the given text once the limit passes, and tells the caller", async () => {
    const onExpire = vi.fn();
    const never = new Promise<number>(() => {});
    const limited = withTimeLimit(never, 1000, "The text of this page could not be read.", onExpire);
    const outcome = limited.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(999);
    expect(onExpire).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    const err = await outcome;
    expect(err).toBeInstanceOf(TimeLimitError);
    expect((err as Error).message).toBe("The text of this page could not be read.");
    expect(onExpire).toHaveBeenCalledTimes(1);
  });

  it("settles as the work does when it finishes in time, and never expires afterwards", async () => {
    const onExpire = vi.fn();
    await expect(withTimeLimit(Promise.resolve(7), 1000, "late", onExpire)).resolves.toBe(7);
    const failure = new Error("broken");
    await expect(withTimeLimit(Promise.reject(failure), 1000, "late", onExpire)).rejects.toBe(failure);
    await vi.advanceTimersByTimeAsync(5000);
    expect(onExpire).not.toHaveBeenCalled();
  });
});

// Browser storage for the library views' own preferences. Storage can be missing or
// refuse (private modes, a full disk); the views then carry on without it.

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a value; a failure is ignored and the choice is forgotten at the next start. */
export function writeStored(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Nothing to tell the user: the view works, only the choice is not remembered.
  }
}

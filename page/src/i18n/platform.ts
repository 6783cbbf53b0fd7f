// Which platform's conventions the page follows. Linux desktops follow the Windows ones
// (Ctrl in key labels, the `windows` root class); only macOS keeps ⌘.

// The platform text is added because a web view may dress its user-agent text up as
// another system's for web compatibility, while `navigator.platform` stays true.
function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : `${navigator.userAgent} ${navigator.platform ?? ''}`;
}

export function isLinuxAgent(agent: string): boolean {
  return /Linux|X11/.test(agent) && !/Android/.test(agent);
}

export function isWindowsAgent(agent: string): boolean {
  return agent.includes('Windows') || isLinuxAgent(agent);
}

/** True on Windows and Linux: key labels say Ctrl, the root carries `windows`. */
export const isWindows = isWindowsAgent(userAgent());
/** True on Linux, where the page names the system keyring and the file manager. */
export const isLinux = isLinuxAgent(userAgent());

/** The sentence that says where the mail password is kept, on this platform. */
export function passwordStoreLabel(linux = isLinux, windows = isWindows): string {
  if (linux) return 'Kept in your system keyring';
  return windows ? 'Kept in Windows Credential Manager' : 'Kept in the macOS keychain';
}

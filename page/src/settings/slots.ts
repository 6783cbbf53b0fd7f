// The places on the settings page that other views fill: the sync settings under the
// account box, the e-reader form and the update part of the version line. Each slot
// is a component with the properties the page hands it; an empty slot draws nothing,
// and `main.tsx` builds the page with the filled ones (see `makeSettingsPage`).

import type { ComponentType } from 'react';
import type { KindleSettings, SyncStatus, UpdateOffer } from '../commands/records';

/** Drawn inside the Kesta Account section, under the account box, while signed in. */
export interface SyncSettingsProps {
  sync: SyncStatus;
  busy: boolean;
  onError: (text: string) => void;
}

/** The content of the "E-reader" section, once the Kindle settings are loaded. */
export interface ReaderSettingsPanelProps {
  /** The loaded settings; `reader` is already `kindle` when the page was opened for the Kindle. */
  settings: KindleSettings;
  busy: boolean;
  /** The frame's save; the page holds the saved record afterwards. Rejects with the failure. */
  onSave: (settings: KindleSettings, password: string | null) => Promise<void>;
}

/** Drawn in the version line after "Kesta, version {version}". */
export interface UpdateLineProps {
  update: UpdateOffer | null;
  busy: boolean;
  /** Installs the update the frame knows of. */
  onUpdate: () => void;
  /** Hands the answer of an update check to the frame. */
  onFound: (update: UpdateOffer | null) => void;
  onError: (text: string) => void;
}

export interface SettingsSlots {
  SyncSettings: ComponentType<SyncSettingsProps> | null;
  ReaderSettingsPanel: ComponentType<ReaderSettingsPanelProps> | null;
  UpdateLine: ComponentType<UpdateLineProps> | null;
}

export const emptySettingsSlots: SettingsSlots = {
  SyncSettings: null,
  ReaderSettingsPanel: null,
  UpdateLine: null,
};

// Above the frame: the current language. Choosing another one stores it and throws the
// whole frame away for a new one in that language, which opens on the settings page
// where the selector is. The document's language attribute follows.

import { useEffect, useState } from 'react';
import { currentLanguage, setLanguage, type Language } from '../i18n';
import { Frame } from './Frame';
import type { FrameDeps } from './frameStore';
import type { FrameViews } from './views';

export interface LanguageRootProps {
  deps: FrameDeps;
  views: FrameViews;
}

export function LanguageRoot({ deps, views }: LanguageRootProps) {
  const [language, setShown] = useState<Language>(currentLanguage());
  const [toSettings, setToSettings] = useState(false);

  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const choose = (code: Language) => {
    setLanguage(code);
    setToSettings(true);
    setShown(code);
  };

  return <Frame key={language} deps={deps} views={views} settingsOpen={toSettings} onLanguage={choose} />;
}

// A link to the maker's terms of use or privacy policy, opened in the system browser.
// When opening fails, the address itself stays in its place as plain text, for the
// rest of the link's life, so the user can still type it.

import { useState } from 'react';
import { currentLanguage, translate } from '../i18n';
import { accountApi, legalAddress, type AccountApi } from './accountApi';

export interface LegalLinkProps {
  kind: 'terms' | 'privacy';
  api?: Pick<AccountApi, 'openLink'>;
}

export function LegalLink({ kind, api = accountApi }: LegalLinkProps) {
  const [failed, setFailed] = useState(false);
  const address = legalAddress(kind, currentLanguage());
  if (failed) return <span className="legal-address">{address.replace(/^https:\/\//, '')}</span>;
  return (
    <button type="button" className="link" onClick={() => api.openLink(address).catch(() => setFailed(true))}>
      {translate(kind === 'terms' ? 'Terms of use' : 'Privacy policy')}
    </button>
  );
}

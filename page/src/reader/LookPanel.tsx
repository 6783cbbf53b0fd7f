// The Text and paper panel: text size, typeface and paper of the reader's look. The
// reader and the settings page show the same panel; the holder stores each change.

import { keyLabel, translate } from '../i18n';
import { papers, stepLook, textSizes, typefaces, type Look } from './look';

export interface LookPanelProps {
  look: Look;
  onChange: (look: Look) => void;
}

export function LookPanel({ look, onChange }: LookPanelProps) {
  return (
    <div className="look" role="group" aria-label={translate('Text and paper')}>
      <div className="sizes">
        <button
          type="button"
          className="size smaller"
          aria-label={translate('Smaller text')}
          title={keyLabel('⌘−')}
          disabled={look.scale === textSizes[0]}
          onClick={() => onChange(stepLook(look, -1))}
        >
          A
        </button>
        <button
          type="button"
          className="size larger"
          aria-label={translate('Larger text')}
          title={keyLabel('⌘+')}
          disabled={look.scale === textSizes[textSizes.length - 1]}
          onClick={() => onChange(stepLook(look, 1))}
        >
          A
        </button>
      </div>
      <div className="fonts" role="group" aria-label={translate('Typeface')}>
        {typefaces.map((face) => (
          <button
            type="button"
            key={face.value}
            aria-pressed={look.font === face.value}
            style={face.stack ? { fontFamily: face.stack } : undefined}
            onClick={() => onChange({ ...look, font: face.value })}
          >
            {translate(face.label)}
          </button>
        ))}
      </div>
      <div className="papers" role="group" aria-label={translate('Paper')}>
        {papers.map((paper) => (
          <button
            type="button"
            key={paper.value}
            data-paper={paper.value}
            aria-pressed={look.paper === paper.value}
            style={{ background: paper.page, color: paper.ink }}
            onClick={() => onChange({ ...look, paper: paper.value })}
          >
            {translate(paper.label)}
          </button>
        ))}
      </div>
    </div>
  );
}

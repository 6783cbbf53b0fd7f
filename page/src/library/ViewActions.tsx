// The actions a view adds to the library header: editing the shown collection, and
// the star and reading plan of the shown series.

import type { SeriesMark } from '../commands/records';
import { Icon } from './icons';
import { seriesMarkOf, type SeriesMarkChange } from './seriesMarks';
import { readingStatuses, statusLabels, translate } from './text';
import type { ReadingStatus } from './types';

export interface CollectionActionsProps {
  busy: boolean;
  onEdit: () => void;
}

export function CollectionActions({ busy, onEdit }: CollectionActionsProps) {
  const label = translate('Edit collection');
  return (
    <button type="button" className="cloth-btn round" aria-label={label} title={label} disabled={busy} onClick={onEdit}>
      <Icon name="edit" size={16} />
    </button>
  );
}

export interface SeriesActionsProps {
  name: string;
  marks: readonly SeriesMark[];
  busy: boolean;
  /** Writes the series mark with one changed value; the other stays as stored. */
  onMark: (mark: SeriesMark, change: SeriesMarkChange) => void;
}

export function SeriesActions({ name, marks, busy, onMark }: SeriesActionsProps) {
  const mark = seriesMarkOf(marks, name);
  const starLabel = translate('Star series');
  return (
    <>
      <button
        type="button"
        className={mark.starred ? 'cloth-btn round star-toggle on' : 'cloth-btn round star-toggle'}
        aria-pressed={mark.starred}
        aria-label={starLabel}
        title={starLabel}
        disabled={busy}
        onClick={() => onMark({ ...mark, starred: !mark.starred }, { starred: !mark.starred })}
      >
        <Icon name="star" size={16} filled={mark.starred} />
      </button>
      <select
        className="cloth-btn cloth-select"
        aria-label={translate('Series reading plan')}
        title={translate('Your plan for the whole series')}
        disabled={busy}
        value={mark.status}
        onChange={(event) => {
          const status = event.currentTarget.value as ReadingStatus;
          onMark({ ...mark, status }, { status });
        }}
      >
        {readingStatuses.map((status) => (
          <option key={status} value={status}>
            {status === 'none' ? translate('No plan') : translate(statusLabels[status])}
          </option>
        ))}
      </select>
    </>
  );
}

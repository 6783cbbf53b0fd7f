// The lookup panel of the book editor: searches the metadata sources for the book, lists
// the matches best first, fetches the chosen match's cover, and compares the match with
// the form field by field. "Use selected" hands the ticked fields (and the cover, when
// ticked) to the form; nothing is stored until the editor is saved. Answers that arrive
// after the panel closed, after a newer search, or for a match no longer chosen are
// dropped.

import { useEffect, useRef, useState } from 'react';
import type { CoverImage, MetadataCandidate } from '../commands/records';
import { failure, plural, translate } from '../library/text';
import {
  candidateDetails,
  compareRows,
  coverDataUrl,
  defaultChoice,
  handedValues,
  type LookupKey,
} from './lookupLogic';
import type { LookupViewProps } from './lookupView';

type Search =
  { state: 'searching' } | { state: 'done'; candidates: MetadataCandidate[] } | { state: 'failed'; reason: string };

type Cover =
  | { state: 'loading' }
  | { state: 'found'; image: CoverImage }
  | { state: 'none' }
  | { state: 'failed'; reason: string };

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function MetadataLookup({ compare, hasCover, lookup, onBack, onTake }: LookupViewProps) {
  const [search, setSearch] = useState<Search>({ state: 'searching' });
  const [retries, setRetries] = useState(0);
  const [chosen, setChosen] = useState(0);
  const [keys, setKeys] = useState<Set<LookupKey>>(new Set());
  const [cover, setCover] = useState<Cover>({ state: 'loading' });
  const [useCover, setUseCover] = useState(!hasCover);
  const searchTurn = useRef(0);
  const coverTurn = useRef(0);
  const open = useRef(true);
  const headingId = 'metadata-lookup-heading';

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    const turn = ++searchTurn.current;
    setSearch({ state: 'searching' });
    lookup.find().then(
      (candidates) => {
        if (!open.current || turn !== searchTurn.current) return;
        setSearch({ state: 'done', candidates });
        if (candidates.length > 0) choose(candidates, 0);
      },
      (error: unknown) => {
        if (!open.current || turn !== searchTurn.current) return;
        setSearch({ state: 'failed', reason: reasonOf(error) });
      },
    );
    // The search runs when the panel opens and on each "Try again".
  }, [retries]);

  function choose(candidates: MetadataCandidate[], index: number) {
    const candidate = candidates[index];
    if (!candidate) return;
    setChosen(index);
    setKeys(defaultChoice(candidate.metadata, compare));
    setUseCover(!hasCover);
    const turn = ++coverTurn.current;
    setCover({ state: 'loading' });
    lookup.fetchCover(candidate.cover_query).then(
      (image) => {
        if (!open.current || turn !== coverTurn.current) return;
        // A cover the program could not make a picture of is still a found cover: it
        // cannot be shown here, but it can be taken and stored like any other.
        setCover(image ? { state: 'found', image } : { state: 'none' });
      },
      (error: unknown) => {
        if (!open.current || turn !== coverTurn.current) return;
        setCover({ state: 'failed', reason: reasonOf(error) });
      },
    );
  }

  const candidates = search.state === 'done' ? search.candidates : [];
  const candidate = candidates[chosen] as MetadataCandidate | undefined;
  const coverTaken = cover.state === 'found' && useCover;

  const toggle = (key: LookupKey) =>
    setKeys((old) => {
      const next = new Set(old);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return (
    <section className="metadata-lookup" aria-labelledby={headingId}>
      <h3 id={headingId}>{translate('Find metadata & cover')}</h3>

      {search.state === 'searching' && (
        <p role="status" className="lookup-status">
          {translate("Searching Calibre's sources (Google, Amazon, Open Library)... this usually takes 15–30 seconds.")}
        </p>
      )}

      {search.state === 'failed' && (
        <div role="alert" className="notice error">
          <p>{failure('The search failed: {reason}', search.reason)}</p>
          <button type="button" className="btn" onClick={() => setRetries((n) => n + 1)}>
            {translate('Try again')}
          </button>
        </div>
      )}

      {search.state === 'done' && candidates.length === 0 && (
        <p role="status" className="lookup-status">
          {translate('No matches found. Correct the title or author in the details, then search again.')}
        </p>
      )}

      {candidate && (
        <>
          <fieldset className="lookup-matches">
            <legend>{plural('{n} match, best first|{n} matches, best first', candidates.length)}</legend>
            {candidates.map((c, index) => (
              <label key={index} className={index === chosen ? 'lookup-match chosen' : 'lookup-match'}>
                <input
                  type="radio"
                  name="lookup-match"
                  checked={index === chosen}
                  onChange={() => choose(candidates, index)}
                />
                <span>
                  <b>{c.metadata.title}</b>
                  {' — '}
                  {c.metadata.authors.length > 0 ? c.metadata.authors.join(', ') : translate('Unknown author')}
                  <small>{candidateDetails(c)}</small>
                </span>
              </label>
            ))}
          </fieldset>

          <div className="lookup-compare">
            <div className="lookup-cover">
              {cover.state === 'loading' && <p className="hint">{translate('Fetching cover...')}</p>}
              {cover.state === 'none' && <p className="hint">{translate('No cover found for this match.')}</p>}
              {cover.state === 'failed' && (
                <p className="hint">{failure('Cover unavailable: {reason}', cover.reason)}</p>
              )}
              {cover.state === 'found' && (
                <>
                  {coverDataUrl(cover.image) !== null ? (
                    <img
                      src={coverDataUrl(cover.image) ?? ''}
                      alt={translate('Cover found for {title}', { title: candidate.metadata.title })}
                    />
                  ) : (
                    <p className="hint">{translate('This cover cannot be shown, but you can still use it.')}</p>
                  )}
                  <label className="check">
                    <input type="checkbox" checked={useCover} onChange={(e) => setUseCover(e.target.checked)} />
                    {translate('Use this cover')}
                  </label>
                  <small>
                    {cover.image.source}, {cover.image.width}×{cover.image.height}
                  </small>
                </>
              )}
            </div>
            <table>
              <thead>
                <tr>
                  <th>{translate('Use')}</th>
                  <th>{translate('Field')}</th>
                  <th>{translate('Now')}</th>
                  <th>{translate('Found')}</th>
                </tr>
              </thead>
              <tbody>
                {compareRows(candidate.metadata, compare).map((row) => {
                  const label = translate(row.label);
                  const long = row.key === 'description';
                  return (
                    <tr key={row.key} data-field={row.key}>
                      <td>
                        <input
                          type="checkbox"
                          aria-label={translate('Use {field}', { field: label.toLowerCase() })}
                          disabled={row.same}
                          checked={!row.same && keys.has(row.key)}
                          onChange={() => toggle(row.key)}
                        />
                      </td>
                      <th scope="row">{label}</th>
                      <td title={long ? row.now : undefined}>
                        <div className={long ? 'clamp' : undefined}>
                          {row.now === '' ? <span className="secondary">—</span> : row.now}
                        </div>
                      </td>
                      <td title={long ? row.found : undefined}>
                        <div className={long ? 'clamp' : undefined}>
                          {row.same ? <span className="secondary">{translate('Same')}</span> : row.found}
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        </>
      )}

      <div className="lookup-footer">
        <button type="button" className="btn" onClick={onBack}>
          {translate('Back to details')}
        </button>
        {candidate && (
          <button
            type="button"
            className="btn primary"
            disabled={keys.size === 0 && !coverTaken}
            onClick={() =>
              onTake(
                handedValues(candidate.metadata, compare, keys),
                cover.state === 'found' && useCover ? cover.image : null,
              )
            }
          >
            {translate('Use selected')}
          </button>
        )}
      </div>
      <p className="hint small">{translate('Fills the form only. Nothing is saved until you choose Save changes.')}</p>
    </section>
  );
}

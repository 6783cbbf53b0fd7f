// The library window's left column: the fixed views with their counts, the
// collections, the saved series, the Browse groups, and the foot with the update
// offer, the account invitation and the way into the settings. Reports only through
// its callbacks. Page thread only.

import { memo, useCallback, useMemo, useState } from 'react';
import { hostNames } from '../bridge/host';
import type { AccountAnswer, SeriesMark, UpdateOffer } from '../commands/records';
import { compareNames } from './compareText';
import { Icon, statusIcons, type IconName } from './icons';
import { readStored, writeStored } from './storage';
import { plural, readingStatuses, statusLabels, translate } from './text';
import type { CollectionLike, Facet, Facets, LibraryView, ListBook } from './types';
import { viewCloth, viewKey } from './viewCloth';
import './sidebar.css';

export type BrowseGroup = 'author' | 'series' | 'tag';

export const sidebarOpenKey = 'kesta.sidebar-open';

/** A group lists this many names until the user asks for all of them. */
export const showAllThreshold = 50;

const groupNames: readonly BrowseGroup[] = ['author', 'series', 'tag'];

/** The open groups as stored: names joined with ",", empty pieces skipped. */
export function readOpenGroups(stored: string | null): Set<BrowseGroup> {
  const open = new Set<BrowseGroup>();
  for (const piece of (stored ?? '').split(',')) {
    if ((groupNames as readonly string[]).includes(piece)) open.add(piece as BrowseGroup);
  }
  return open;
}

export interface SidebarProps {
  books: readonly ListBook[];
  facets: Facets;
  marks: readonly SeriesMark[];
  collections: readonly CollectionLike[];
  disabled: boolean;
  /** The view shown, or null while the settings page is open. */
  active: LibraryView | null;
  onSelect: (view: LibraryView) => void;
  onCreateCollection: () => void;
  onSettings: () => void;
  /** Undefined until looked up, null when nobody is signed in (a locked keyring is not that). */
  account: AccountAnswer | undefined;
  onAccountDialog: (purpose: 'create' | 'log-in') => void;
  update: UpdateOffer | null | undefined;
  onUpdate: () => void;
}

const dragRegion = { [hostNames.dragRegionAttribute]: '' };

interface NavItemProps {
  view: LibraryView;
  label: string;
  icon?: IconName;
  count?: number;
  current: boolean;
  onSelect: (view: LibraryView) => void;
}

function NavItem({ view, label, icon, count, current, onSelect }: NavItemProps) {
  const fixed = view.kind === 'all' || view.kind === 'starred' || view.kind === 'status';
  return (
    <button
      type="button"
      className={fixed ? 'navitem fixed-view' : 'navitem'}
      data-cloth={viewCloth(view)}
      title={label}
      aria-current={current ? 'page' : undefined}
      onClick={() => onSelect(view)}
    >
      {icon && <Icon name={icon} />}
      <span className="navitem-label">{label}</span>
      {count !== undefined && <span className={count === 0 ? 'count zero' : 'count'}>{count}</span>}
    </button>
  );
}

interface GroupProps {
  group: BrowseGroup;
  label: string;
  expandText: string;
  names: readonly Facet[];
  open: boolean;
  expanded: boolean;
  activeKey: string | null;
  onToggle: (group: BrowseGroup) => void;
  onExpand: (group: BrowseGroup) => void;
  onSelect: (view: LibraryView) => void;
}

function BrowseGroupList({
  group,
  label,
  expandText,
  names,
  open,
  expanded,
  activeKey,
  onToggle,
  onExpand,
  onSelect,
}: GroupProps) {
  const listed = open ? (expanded ? names : names.slice(0, showAllThreshold)) : [];
  return (
    <div className={open ? 'browse-group open' : 'browse-group'}>
      <button
        type="button"
        className="navitem group-toggle"
        aria-expanded={open}
        disabled={names.length === 0}
        onClick={() => onToggle(group)}
      >
        <Icon name="chevron" />
        <span className="navitem-label">{label}</span>
        <span className={names.length === 0 ? 'count zero' : 'count'}>{names.length}</span>
      </button>
      {open && (
        <div className="group-list">
          {listed.map(([name, count]) => {
            const view = { kind: group, name } as LibraryView;
            return (
              <NavItem
                key={name}
                view={view}
                label={name}
                count={count}
                current={activeKey === viewKey(view)}
                onSelect={onSelect}
              />
            );
          })}
          {!expanded && names.length > showAllThreshold && (
            <button type="button" className="link show-all" onClick={() => onExpand(group)}>
              {translate(expandText, { n: names.length })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function SidebarView(props: SidebarProps) {
  const { books, facets, marks, collections, disabled, active, onSelect } = props;
  const [openGroups, setOpenGroups] = useState(() => readOpenGroups(readStored(sidebarOpenKey)));
  const [expandedGroups, setExpandedGroups] = useState<ReadonlySet<BrowseGroup>>(() => new Set());
  const activeKey = active ? viewKey(active) : null;

  const counts = useMemo(() => {
    const byStatus = { none: 0, want_to_read: 0, reading: 0, finished: 0 };
    let starred = 0;
    for (const book of books) {
      byStatus[book.status] += 1;
      if (book.starred) starred += 1;
    }
    return { byStatus, starred };
  }, [books]);

  const sortedCollections = useMemo(() => [...collections].sort((a, b) => compareNames(a.name, b.name)), [collections]);
  const savedSeries = useMemo(() => marks.filter((mark) => mark.starred || mark.status === 'want_to_read'), [marks]);

  const toggle = useCallback((group: BrowseGroup) => {
    setOpenGroups((previous) => {
      const next = new Set(previous);
      if (next.has(group)) next.delete(group);
      else next.add(group);
      writeStored(sidebarOpenKey, [...next].join(','));
      return next;
    });
  }, []);
  const expand = useCallback((group: BrowseGroup) => {
    setExpandedGroups((previous) => new Set(previous).add(group));
  }, []);

  const item = (view: LibraryView, label: string, icon?: IconName, count?: number) => (
    <NavItem
      key={viewKey(view)}
      view={view}
      label={label}
      icon={icon}
      count={count}
      current={activeKey === viewKey(view)}
      onSelect={onSelect}
    />
  );

  const groups: [BrowseGroup, string, string, readonly Facet[]][] = [
    ['author', translate('Authors'), 'Show all {n} authors', facets.authors],
    ['series', plural('Series|Series', 2), 'Show all {n} series', facets.series],
    ['tag', translate('Tags'), 'Show all {n} tags', facets.tags],
  ];

  return (
    <aside className="sidebar">
      <div className="sidebar-title" {...dragRegion}>
        <span {...dragRegion}>Kesta</span>
      </div>
      <nav className="sidebar-nav" aria-label={translate('Library')}>
        {item({ kind: 'all' }, translate('All books'), 'books', books.length)}
        {item({ kind: 'starred' }, translate('Starred'), 'star', counts.starred)}
        {readingStatuses.map((status) =>
          item(
            { kind: 'status', status },
            translate(statusLabels[status]),
            statusIcons[status],
            counts.byStatus[status],
          ),
        )}

        <div className="sidebar-heading">
          <h2>{translate('Collections')}</h2>
          <button
            type="button"
            className="icon-btn small"
            aria-label={translate('New collection')}
            title={translate('New collection')}
            disabled={disabled}
            onClick={props.onCreateCollection}
          >
            <Icon name="plus" size={16} />
          </button>
        </div>
        {sortedCollections.map((collection) =>
          item({ kind: 'collection', id: collection.id }, collection.name, 'shelf', collection.book_ids.length),
        )}

        {savedSeries.length > 0 && (
          <>
            <div className="sidebar-heading">
              <h2>{translate('Saved series')}</h2>
            </div>
            {savedSeries.map((mark) => item({ kind: 'series', name: mark.name }, mark.name, 'series'))}
          </>
        )}

        <div className="sidebar-heading">
          <h2>{translate('Browse')}</h2>
        </div>
        {groups.map(([group, label, expandText, names]) => (
          <BrowseGroupList
            key={group}
            group={group}
            label={label}
            expandText={expandText}
            names={names}
            open={openGroups.has(group)}
            expanded={expandedGroups.has(group)}
            activeKey={activeKey}
            onToggle={toggle}
            onExpand={expand}
            onSelect={onSelect}
          />
        ))}
      </nav>

      <div className="sidebar-foot">
        {props.update && (
          <button
            type="button"
            className="navitem update"
            disabled={disabled}
            title={
              props.update.by_itself
                ? translate('Or just close Kesta: the next start is the new version.')
                : translate('Install version {version} and start Kesta again', { version: props.update.version })
            }
            onClick={props.onUpdate}
          >
            <Icon name="import" />
            <span className="navitem-label">{translate('Update to {version}', { version: props.update.version })}</span>
          </button>
        )}
        {props.account === null && (
          <section className="invitation" aria-label={translate('Kesta Account')}>
            <h2>{translate('Kesta Account')}</h2>
            <p>{translate('Send books to your Kindle by email, and sync your reading between devices.')}</p>
            <button type="button" className="invitation-create" onClick={() => props.onAccountDialog('create')}>
              {translate('Create Kesta Account')}
            </button>
            <button type="button" className="link invitation-log-in" onClick={() => props.onAccountDialog('log-in')}>
              {translate('Log in to Kesta')}
            </button>
          </section>
        )}
        <button
          type="button"
          className="navitem settings-item"
          title={translate('Settings (⌘,)')}
          aria-current={active === null ? 'page' : undefined}
          onClick={props.onSettings}
        >
          <Icon name="settings" />
          <span className="navitem-label">{translate('Settings')}</span>
        </button>
      </div>
    </aside>
  );
}

export const Sidebar = memo(SidebarView);

// The library views and list functions, as the frame and the other views use them.

export { applyBulkEdit } from './applyBulkEdit';
export { BookArea, type BookAreaProps, type LibraryLayout } from './BookArea';
export { absenceText, authorLine, BookCard, type CardActions, type SeriesEditorProps } from './BookCard';
export { BulkBar, commonStatus, type BulkBarProps } from './BulkBar';
export { RemovalDialog, TagsDialog, type RemovalDialogProps, type TagsDialogProps } from './BulkDialogs';
export { useCardActions } from './cardActions';
export { CollectionEditor, type CollectionEditorProps } from './CollectionEditor';
export { applyCollectionEdit, withoutBooks } from './collectionEdits';
export { compareNames, compareText, sameText } from './compareText';
export { countFacets } from './countFacets';
export { CoverArt, type CoverArtProps } from './CoverArt';
export { EmptyState, type EmptyStateProps } from './EmptyState';
export { filterBooks, searchTokens, sortBooks } from './filterBooks';
export { Icon, iconPaths, statusIcons, type IconName } from './icons';
export { LibraryHeader, type LibraryHeaderProps } from './LibraryHeader';
export { pickBook, spineBooks } from './pick';
export { RemovedBooks, type RemovedBooksProps } from './RemovedBooks';
export { emptySelection, selectionReducer, type SelectionAction, type SelectionState } from './selection';
export { parseSeriesPosition } from './seriesPosition';
export { Sidebar, type SidebarProps } from './Sidebar';
export { SmallDialog, type SmallDialogProps } from './SmallDialog';
export { moveCardFocus } from './arrowFocus';
export * from './types';
export { seriesMarkOf, type SeriesMarkChange } from './seriesMarks';
export { CollectionActions, SeriesActions } from './ViewActions';
export { cloths, viewCloth, viewKey, type Cloth } from './viewCloth';
export { viewSummary } from './viewSummary';

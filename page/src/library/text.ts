// The library views' one door to the page's translations: every text they show goes
// through these functions.

export { failure, formatDate, plural, readingStatuses, statusLabels, translate, translateMessage } from '../i18n';

// The page's one command layer over the real window host, and the URL helpers.
import { hostTransport } from '../bridge/host';
import { createCommandLayer } from './commandLayer';

export { bookEntryUrl, coverUrl, createCommandLayer, thumbnailUrl, type CommandLayer } from './commandLayer';
export type * from './records';

export const commands = createCommandLayer(hostTransport());

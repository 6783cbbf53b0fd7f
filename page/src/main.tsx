// Entry point of the page: mounts the application into the start page's #root.
import { createRoot } from 'react-dom/client';

const root = document.getElementById('root');
if (root) createRoot(root).render(<div className="app" />);

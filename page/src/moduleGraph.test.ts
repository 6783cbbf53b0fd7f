// The page's modules import one another in layers, never in a circle: two modules that
// need each other's parts get a third module that both import. A circle makes the order
// in which modules start depend on which one is imported first, and ties both to every
// change of the other. This reads the relative imports of every source file.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = __dirname;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** Every module each source file imports or re-exports by a relative path, type-only ones too. */
function importGraph(): Map<string, string[]> {
  const files = new Set(sourceFiles(root));
  const resolve = (from: string, spec: string) => {
    const base = join(dirname(from), spec);
    return [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx'), base].find((path) =>
      files.has(path),
    );
  };
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    const specs = [
      ...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'";]*?\sfrom\s+'(\.[^']+)'/g),
      ...text.matchAll(/(?:^|\n)\s*import\s+'(\.[^']+)'/g),
    ].map((match) => match[1] ?? '');
    graph.set(
      relative(root, file),
      specs.flatMap((spec) => {
        const target = resolve(file, spec);
        return target ? [relative(root, target)] : [];
      }),
    );
  }
  return graph;
}

/** The circles of the graph, each as the path that closes it. */
function circles(graph: Map<string, string[]>): string[] {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const found: string[] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next].join(' -> '));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return found;
}

describe("the page's imports", () => {
  const graph = importGraph();

  it('are read from the sources, type-only and multi-line imports included', () => {
    expect(graph.get(join('book', 'BookEditor.tsx'))).toEqual(
      expect.arrayContaining([join('book', 'MetadataLookup.tsx'), join('frame', 'views.ts')]),
    );
  });

  it('form no circle', () => {
    expect(circles(graph)).toEqual([]);
  });
});

// The pages' modules under node, for the parts that run without a page: each file is
// imported as the page imports it (with what it imports), once per test process; and
// the imports a module names.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const uiDir = path.resolve(process.env.PELLUM_UI_DIR || path.join(import.meta.dirname, '..'));

export const pageModule = (file) => import(pathToFileURL(path.join(uiDir, 'scripts', file)).href);

// The specifiers of a module's static imports and re-exports, as written.
export const importsOf = (source) =>
  [...source.matchAll(/^(?:import\s+(?:[^;'"]*?\sfrom\s*)?|export\s+[^;'"]*?\sfrom\s*)['"]([^'"]+)['"]/gm)].map((m) => m[1]);

// Writes contracts/recall-chat.d.ts from contracts/recall-chat.json, so the type the
// console's scripts are checked against and the frames the desktop is held to are one
// table. `node tests/recall-dts.mjs` rewrites the file; the shared-scripts test checks
// that the committed file matches.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kinds = { string: 'string', object: 'Record<string, unknown>' };

export function renderRecallChatDts(contract) {
  const variants = Object.entries(contract.types).map(([type, fields]) => {
    const members = [`type: ${JSON.stringify(type)}`];
    for (const [name, kind] of Object.entries(fields)) {
      const optional = name.endsWith('?');
      members.push(`${optional ? name.slice(0, -1) : name}${optional ? '?' : ''}: ${kinds[kind]}`);
    }
    return `  | { ${members.join('; ')} }`;
  });
  return [
    '// Generated from recall-chat.json by tests/recall-dts.mjs: the frames of the Recall chat stream.',
    '',
    'export type RecallChatChunk =',
    ...variants.map((v, i) => (i === variants.length - 1 ? `${v};` : v)),
    '',
    `export type RecallIgnoredType = ${contract.ignored.map((t) => JSON.stringify(t)).join(' | ')};`,
    '',
  ].join('\n');
}

const here = path.dirname(fileURLToPath(import.meta.url));
export const contractsDir = path.join(here, '..', 'contracts');

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const contract = JSON.parse(fs.readFileSync(path.join(contractsDir, 'recall-chat.json'), 'utf8'));
  fs.writeFileSync(path.join(contractsDir, 'recall-chat.d.ts'), renderRecallChatDts(contract));
}

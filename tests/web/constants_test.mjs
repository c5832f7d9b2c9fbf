// The numbers the element's script shares with the module come from the C++ headers
// (web/page_constants.h, printed by the web build as terser's definitions): the script uses every
// one of them and sets none itself, and the minified script uses no name in their form
// (CAPITALS_WITH_UNDERSCORES) that is left undefined, as one the headers do not give would be.
//   node tests/web/constants_test.mjs [DEFINITIONS] [BUILT_SCRIPT] [SOURCE]
//   (default build/web-obj/page-constants.txt, build/web/vyx-player.js, web/vyx-player.js)
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const definitions = fs.readFileSync(path.resolve(root, process.argv[2] || 'build/web-obj/page-constants.txt'), 'utf8');
const built = fs.readFileSync(path.resolve(root, process.argv[3] || 'build/web/vyx-player.js'), 'utf8');
const source = fs.readFileSync(path.resolve(root, process.argv[4] || 'web/vyx-player.js'), 'utf8');

const constants = new Map(definitions.trim().split(',').map((d) => d.split('=')).map(([n, v]) => [n, Number(v)]));
const problems = [];
if (!constants.size || [...constants.values()].some(Number.isNaN))
    problems.push(`the definitions are not NAME=NUMBER,...: ${definitions.trim()}`);

// The source without its comments and the texts of its strings.
const code = (text) => text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/[^\n]*/g, ' ')
    .replace(/'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`/g, "''");
const sourceCode = code(source);
for (const name of constants.keys()) {
    if (!new RegExp(`\\b${name}\\b`).test(sourceCode)) problems.push(`vyx-player.js does not use ${name}`);
    if (new RegExp(`\\b${name}\\s*=(?![=>])`).test(sourceCode)) problems.push(`vyx-player.js sets ${name} itself`);
}
// Names the minified script still holds that are not properties (terser shortens every name the
// script declares, so these are undefined globals).
const left = new Set([...code(built).matchAll(/(?<![.\w$])[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\b/g)].map((m) => m[0]));
for (const name of left) problems.push(`the minified vyx-player.js uses ${name}, which nothing defines`);

for (const problem of problems) console.log(`FAIL constants: ${problem}`);
console.log(`${problems.length ? 'FAIL' : 'PASS'} constants: vyx-player.js takes ${constants.size} numbers ` +
    'from the C++ headers and uses no other');
process.exit(problems.length ? 1 : 0);

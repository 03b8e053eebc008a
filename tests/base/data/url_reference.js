// Reads JSON lines, each an address or a [reference, base] pair, and
// writes for each the serialised URL of the platform's URL class as a JSON
// string, or null when it refuses the input.
'use strict';
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0);
const out = [];
for (const line of lines) {
  const item = JSON.parse(line);
  let href = null;
  try {
    href = Array.isArray(item) ? new URL(item[0], item[1]).href : new URL(item).href;
  } catch (e) {
    href = null;
  }
  out.push(JSON.stringify(href));
}
process.stdout.write(out.join('\n') + '\n');

// The command lines the engine in WebAssembly must answer byte for byte as
// the native program does. Paths are relative to the repository's root.

// Seeded command lines over the examples: every option of gen and list,
// the printing options, and runs that end in a report.
export const lines = [
  ['examples/words.yml', 'Word', 'gen', '-n', '500', '-r', '5', '-p'],
  ['examples/words.yml', 'Word', 'gen', '-n', '200', '-r', 'abc', '-P', '-q'],
  ['examples/words.yml', 'Word', 'gen', '-n', '100', '-r', '18446744073709551615', '-p', '-P', '-V'],
  ['examples/words.yml', 'Word', 'gen', '-n', '50', '-r', '7', '-H', '-p'],
  ['examples/words.yml', 'Word', 'gen', '-n', '50', '-r', '7', '-F', '{#n}\\t{val} [{ipa}] {{x}}'],
  ['examples/words.yml', 'Word', 'gen', '-n', '30', '-r', '1', '-d', '3'],
  ['examples/words.yml', 'Word', 'gen', '-n', '30', '-r', '1', '-e', '4'],
  ['examples/words.yml', 'Word', 'gen', '-n', '30', '-r', '1', '-d', '2', '-e', '2'],
  ['examples/words.yml', 'Word', 'gen', '-n', '0', '-p'],
  ['examples/words.yml', 'Word', 'gen', '-n', '-5'],
  ['examples/words.yml', 'Word', 'gen', '-n', '3', '-c', 'gloss'],
  ['examples/words.yml', 'Word', 'gen', '-n', '3', '-F', '{#p}'],
  ['examples/words.yml', 'Word', 'gen', '-n', '3', '-F', '{val', '-r', '2'],
  ['examples/words.yml', 'Word', 'gen', '-n', '3', '-F', '{val}', '-H'],
  ['examples/words.yml', 'Nope', 'gen'],
  ['examples/words.yml', 'Syllable', 'list', '-p'],
  ['examples/words.yml', 'Word', 'list', '-d', '3', '-n', '100', '-p', '-P'],
  ['examples/words.yml', 'Word', 'list', '-e', '8', '-n', '20', '-F', '{#n} {#p} {val}'],
  ['examples/words.yml', 'Word', 'list', '-e', '7', '-n', '10', '-H', '-q'],
  ['examples/words.yml', 'Word', '--nodes'],
  ['examples/words.yml', 'Word', '--bnf'],
  ['examples/sentences.yml', 'Sentence', 'gen', '-n', '300', '-r', '3', '-c', 'gloss', '-P'],
  ['examples/sentences.yml', 'Sentence', 'gen', '-n', '20', '-r', '3', '-F', '{#n}: {val} ({gloss})'],
  ['examples/sentences.yml', 'Sentence', 'list', '-d', '6', '-c', 'gloss'],
  ['examples/sentences.yml', 'Sentence', 'list', '-e', '9', '-n', '40'],
  ['examples/sentences.yml', 'Sentence', '--bnf'],
  ['examples/soundchange.yml', 'Word', 'gen', '-n', '500', '-r', '42', '-K'],
  ['examples/soundchange.yml', 'Word', 'gen', '-n', '50', '-r', '42', '-K', '--KHSep', ' > '],
  ['examples/soundchange.yml', 'Word', 'gen', '-n', '50', '-r', '42', '-K', '-H'],
  ['examples/soundchange.yml', 'Word', 'gen', '-n', '50', '-r', '9', '-P', '-K', '-F', '{val}|{path}'],
  ['examples/soundchange.yml', 'Word', 'list', '-n', '200', '-K'],
  ['examples/soundchange.yml', 'Word', '--regex'],
  ['examples/soundchange.yml', 'Word', '--regex', '-q'],
  { args: ['examples/soundchange.yml', 'Word', '--retest', '-K'], stdin: 'kita\nakeb\r\nabab\n\nlast' },
  { args: ['examples/soundchange.yml', 'Word', '--retest', '-q', '-F', '{#n} {val}'], stdin: 'kita\nakeb\n' },
  { args: ['examples/soundchange.yml', 'Word', '--retest'], stdin: Buffer.from('ok\n\xff\n', 'latin1') },
  { args: ['web/test/data/backtrack.yml', 'W', '--retest'], stdin: `${'a'.repeat(18)}b\n${'a'.repeat(10)}\n` },
  { args: ['web/test/data/backtrack.yml', 'W', '--retest'], stdin: `${'a'.repeat(19)}b\n` },
  ['web/test/data/backtrack.yml', 'W', 'gen', '-n', '20', '-r', '3'],
  ['examples/ilist.yml', 'Labial', 'list'],
  ['examples/ilist.yml', 'Labial', 'list', '-0'],
  ['examples/ilist.yml', 'Stop', 'gen', '-n', '1000', '-r', '11'],
  ['examples/ilist.yml', 'Labial', '--nodes'],
  ['examples/ilist.yml', 'Labial', '--bnf'],
  ['examples/palindrome.yml', 'Pal', 'list', '-d', '2', '-n', '3'],
  ['examples/palindrome.yml', 'Pal', 'list', '-d', '8'],
  ['examples/palindrome.yml', 'Pal', 'gen', '-n', '200', '-r', '77', '-P'],
  ['examples/dyck.yml', 'Dyck', 'gen', '-n', '400', '-r', '9'],
  ['examples/dyck.yml', 'Dyck', 'gen', '-n', '5', '-r', '9', '-d', '1'],
  ['examples/dyck.yml', 'Dyck', 'list', '-d', '6', '-n', '300'],
  ['examples/noderef.yml', 'NodeRef', 'gen', '-n', '300', '-r', '4'],
  ['examples/noderef.yml', 'NodeRef', 'list', '-d', '4', '-n', '200', '-P'],
];

// For every example and every node: words with every channel, and a list
// within small limits.
export function exampleLines(file, nodes, channels) {
  const extra = channels.filter((c) => c !== 'val').flatMap((c) => ['-c', c]);
  const out = [['--nodes'], ['--bnf'], ['--regex']].map((a) => [file, nodes[0], ...a]);
  for (const node of nodes) {
    out.push([file, node, 'gen', '-n', '100', '-r', `${node}-1`, ...extra]);
    out.push([file, node, 'gen', '-n', '20', '-r', '2', '-K', '-q', ...extra]);
    out.push([file, node, 'list', '-d', '4', '-e', '9', '-n', '300', ...extra]);
  }
  return out;
}

// For one input of the engine's fuzz corpus, what the fuzz target runs:
// words from the first node with every channel, and lists within small
// limits, with and without weights of zero (the fuzz target caps its lists
// at a few thousand words, the command line does not: the expansion limit is
// lower here).
export function corpusLines(file, nodes, channels) {
  const root = nodes[0] ?? 'A';
  const extra = channels.filter((c) => c !== 'val').flatMap((c) => ['-c', c]);
  return [
    [file, root, 'gen', '-n', '3', '-r', '1', '-d', '8', '-e', '64', ...extra],
    [file, root, 'list', '-d', '4', '-e', '10', '-n', '2000', ...extra],
    [file, root, 'list', '-0', '-d', '3', '-e', '8', '-n', '500', ...extra],
  ];
}

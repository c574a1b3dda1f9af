// Runs one scenario of the page contract against the interface's own
// modules: node page_contract.mjs WEB_DIR SCENARIO. Exits 0 when it holds,
// else prints what failed and exits 1. The scenarios live in a file for each
// part of the page they cover; every file is listed here.
import { scenarios as assistant } from './assistant.mjs';
import { scenarios as documentView } from './document_view.mjs';
import { scenarios as errorTexts } from './error_texts.mjs';
import { scenarios as gitPanel } from './git_panel.mjs';
import { scenarios as handOver } from './hand_over.mjs';
import { scenarios as presenting } from './presenting.mjs';
import { scenarios as saving } from './saving.mjs';
import { scenarios as sourceEditing } from './source_editing.mjs';
import { scenarios as speech } from './speech.mjs';
import { scenarios as startup } from './startup.mjs';
import { scenarios as terminalOutput } from './terminal_output.mjs';

const parts = [startup, documentView, saving, handOver, sourceEditing, errorTexts, assistant, speech, gitPanel,
  terminalOutput, presenting];

// A name is how the native test calls a scenario: two of the same name
// would leave one never run.
const scenarios = {};
for (const part of parts) {
  for (const [name, run] of Object.entries(part)) {
    if (Object.hasOwn(scenarios, name)) throw new Error(`scenario ${JSON.stringify(name)} is defined twice`);
    scenarios[name] = run;
  }
}

const scenario = process.argv[3];
const run = scenarios[scenario];
if (!run) {
  console.error(`unknown scenario ${JSON.stringify(scenario)}; known: ${Object.keys(scenarios).join(' | ')}`);
  process.exit(2);
}
try {
  await run();
  console.log('ok');
} catch (error) {
  console.error(error?.stack ?? String(error));
  process.exit(1);
}

// A short scripted MCP session against pelcro-mcp, printing each exchange readably.
// usage: node demo_session.mjs <pelcro-mcp> <workspace> <connection>
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const [binary, workspace, connection] = process.argv.slice(2);
const server = spawn(binary, ["--workspace", workspace, "--connection", connection], {
  stdio: ["pipe", "pipe", "inherit"],
});
const lines = createInterface({ input: server.stdout });
const pending = [];
lines.on("line", (line) => pending.shift()?.(JSON.parse(line)));

let nextId = 1;
const request = (method, params) =>
  new Promise((resolve) => {
    pending.push(resolve);
    server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id: nextId++, method, params }) + "\n");
  });

const show = (title, value) => {
  console.log(`\n=== ${title}`);
  console.log(JSON.stringify(value, null, 2));
};
const call = async (name, args = {}) => {
  const reply = await request("tools/call", { name, arguments: args });
  const result = reply.result;
  if (!result) show(`${name} (protocol error)`, reply.error);
  else if (result.isError) show(`${name} (refused)`, result.content[0].text);
  else show(name, result.structuredContent);
  return result?.structuredContent;
};

const init = await request("initialize", {
  protocolVersion: "2025-06-18",
  capabilities: {},
  clientInfo: { name: "pelcro-demo", version: "1.0" },
});
show("initialize", init.result);
const list = await request("tools/list", {});
show("tools/list (names)", list.result.tools.map((t) => `${t.name}: ${t.title}`));
await call("describe_workspace");
await call("list_reconciliations");
await call("read_configuration", { reconciliation: "bank-ledger" });
await call("list_runs", { reconciliation: "bank-ledger", limit: 3 });
// A done run's figures; a run still running; a done run whose record is missing.
await call("read_run_summary", { run: "run-0005" });
await call("read_run_summary", { run: "run-0029" });
await call("read_run_summary", { run: "run-0012" });
// run-0002's breaks, a portion at a time: the second call starts at the first call's
// next_cursor; then the breaks of one reason.
const firstPortion = await call("list_breaks", { run: "run-0002", limit: 20 });
if (firstPortion?.next_cursor != null) {
  await call("list_breaks", { run: "run-0002", limit: 20, cursor: firstPortion.next_cursor });
}
await call("list_breaks", { run: "run-0002", reason: "duplicate_key" });
// One break with its comments, tracked history and the model narrative shown for it; one whose
// narrative was withheld; an item a person's decision made by breaking group 420 apart.
await call("open_break", { run: "run-0002", item: 10 });
await call("open_break", { run: "run-0002", item: 17 });
await call("open_break", { run: "run-0002", item: 4909 });
await call("open_break", { run: "run-0002", item: 5000 });
// What a question about run-0002 can read, then questions: an answer, the same run beside an
// earlier one, one that would scan more than the connection allows, and one that is refused.
await call("list_relations", { run: "run-0002" });
await call("query_run", {
  run: "run-0002",
  query: "SELECT reason, count(*) AS items FROM items GROUP BY reason ORDER BY items DESC",
});
await call("query_run", {
  run: "run-0002",
  with: ["run-0001"],
  query: "SELECT run_id, reason, count(*) AS items FROM items WHERE reason <> 'matched' GROUP BY ALL ORDER BY ALL",
});
await call("query_run", {
  run: "run-0002",
  query:
    "SELECT item, reason, l.amount AS statement, r.amount AS ledger FROM items " +
    "JOIN left_lines l USING (item) JOIN right_lines r USING (item) WHERE l.amount <> r.amount",
});
await call("query_run", { run: "run-0002", query: "SELECT * FROM read_csv('statement.csv')" });
// The close: the current period computed for today, then the last closed one as it was stored.
const close = await call("read_close");
const closed = close?.periods?.find((period) => period.state === "closed");
if (closed) await call("read_close", { period: closed.id });
const begun = await call("begin_investigation", { question: "Why do bank fees show up as breaks?" });
await call("list_proposals", { state: "pending" });
await call("propose_configuration_change", {
  draft: "draft-7",
  changes: ["tolerance amount abs=0.05"],
  note: "The bank deducts fees under five cents at source.",
});
// A match of two open breaks of run-0002, with their exact nets; the same items again, in
// another order and with another reason, are the proposal already recorded.
await call("propose_match", {
  run: "run-0002",
  items: [8, 9],
  reason: "The statement's REF-9 is part of the ledger's payment REF-8.",
});
await call("propose_match", {
  run: "run-0002",
  items: [9, 8],
  reason: "REF-9 pays part of REF-8.",
});
// The amounts that differ by the bank's fee, explained at once; a break explained since is named
// apart.
await call("propose_explanation", {
  run: "run-0002",
  grouped_on: "reason",
  values: ["value_differs"],
  text: "The bank deducts a fee of 1.00 EUR at source from each of these payments.",
});
// A new run of the card settlements, while one of them is still queued.
await call("request_run", {
  reconciliation: "card-settlements",
  note: "Yesterday's settlement file has arrived.",
});
if (begun?.investigation !== undefined) {
  await call("conclude_investigation", {
    investigation: begun.investigation,
    reached: true,
    conclusion: "The runs are listed with their figures; the difference is in the newer run's inputs.",
    rests_on: [1, 2],
  });
}
server.stdin.end();

// Drives pelcro-mcp with the official MCP client over stdio. The client validates every
// structuredContent against the tool's outputSchema, so a drifted answer fails here.
// usage: node sdk_client.mjs <pelcro-mcp> <workspace> <connection> <calls.json>
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ErrorCode } from "@modelcontextprotocol/sdk/types.js";

const [binary, workspace, connection, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, "utf8"));
let passed = 0;
let failed = 0;
const check = (ok, what, detail = "") => {
  if (ok) passed++;
  else {
    failed++;
    console.error(`FAIL ${what} ${detail}`);
  }
};

// "${tool.member}" in an argument takes that member of the named tool's last answer;
// "${tool.member.1.id}" walks on into it.
const answers = {};
const resolve = (value) => {
  if (typeof value === "string") {
    const m = value.match(/^\$\{(\w+)((?:\.\w+)+)\}$/);
    return m ? m[2].slice(1).split(".").reduce((at, key) => at?.[key], answers[m[1]]) : value;
  }
  if (Array.isArray(value)) return value.map(resolve);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v)]));
  }
  return value;
};

// A question the host gives up on, at its request timeout and by an AbortSignal: a ping sent
// while it runs is answered at once, the SDK sends notifications/cancelled for it, the server
// stops the question and leaves the call unanswered (an answer would reach onerror, the SDK
// having forgotten the call), and the next request is answered at once, not when the question
// would have ended (hours from now).
const slowQuestion = {
  name: "query_run",
  arguments: {
    run: "run-0005",
    query: "SELECT sum(length(a.reason || b.reason || c.reason)) FROM items a JOIN items b ON a.run_id = b.run_id JOIN items c ON b.run_id = c.run_id",
  },
};
async function slowQuestionsGivenUp() {
  const lateAnswers = [];
  client.onerror = (error) => lateAnswers.push(String(error));
  // The request timeout is far longer than a ping's answer takes on any machine, so the ping
  // sent after the question is answered first; the AbortSignal is given once it is answered.
  const timedOut = 10000;
  const ways = [
    ["the request timeout", () => ({ options: { timeout: timedOut }, pinged: () => {} })],
    ["an AbortSignal", () => {
      const controller = new AbortController();
      return { options: { signal: controller.signal }, pinged: () => controller.abort("the person stopped it") };
    }],
  ];
  for (const [way, given] of ways) {
    const { options, pinged } = given();
    const events = [];
    const call = client.callTool(slowQuestion, undefined, options).then(
      () => events.push("answered"),
      (error) => events.push(error.code === ErrorCode.RequestTimeout ? "given up" : String(error)));
    try {
      // Only a hang keeps a ping's answer from coming within a minute.
      await client.ping({ timeout: 60000 });
      events.push("ping");
    } catch (error) {
      events.push(`ping: ${error}`);
    }
    pinged();
    await call;
    check(events.join() === "ping,given up",
          `a ping while a question runs is answered at once, and the question is given up by ${way}`,
          events.join());
    try {
      await client.ping({ timeout: 60000 });
      check(true, `the ping after ${way} is answered at once`);
    } catch (error) {
      check(false, `the ping after ${way} is answered at once`, String(error));
    }
    // The ping after the cancel was answered: a reply to the cancelled call would have come first.
    check(lateAnswers.length === 0, `the call given up by ${way} is not answered`, JSON.stringify(lateAnswers));
    lateAnswers.length = 0;
  }
}

const transport = new StdioClientTransport({
  command: binary,
  args: ["--workspace", workspace, "--connection", connection],
  stderr: "inherit",
});
const client = new Client({ name: "sdk-e2e", version: "1.0.0" });
try {
  await client.connect(transport);
  check(client.getServerVersion()?.name === "pelcro", "initialize names the server");
  await client.ping();
  check(true, "ping");
  const { tools } = await client.listTools();
  check(tools.length === 18, "tools/list has eighteen tools", String(tools.length));
  for (const tool of tools) check(tool.outputSchema?.type === "object", `${tool.name} has an output schema`);
  for (const call of calls) {
    const label = `${call.tool} ${JSON.stringify(call.arguments)}`;
    try {
      const result = await client.callTool({ name: call.tool, arguments: resolve(call.arguments) });
      const expectError = call.expect === "error";
      check(Boolean(result.isError) === expectError, label, JSON.stringify(result.content));
      if (!result.isError) answers[call.tool] = result.structuredContent;
      if (call.contains) {
        const text = result.content?.[0]?.text ?? "";
        check(text.includes(call.contains), `${label} mentions ${call.contains}`, text);
      }
    } catch (error) {
      check(false, label, String(error));
    }
  }
  await slowQuestionsGivenUp();
} catch (error) {
  check(false, "session", String(error));
} finally {
  await client.close().catch(() => {});
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

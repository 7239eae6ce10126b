// The official MCP SDK client against the real `pellum mcp` on the demo library, started
// exactly as `pellum setup --demo` tells an agent to start it: the catalogue, search that
// points into get_meeting, reading by uri and by a padded id, paging, listing with
// dates, words and cursors, failures as tool results, malformed calls as Invalid params,
// odd messages that leave the session working, the client log, and a selection at
// fault, named to the client.
// Usage: node --test sdk.test.mjs  (PELLUM_BINARY names the program)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const binary = process.env.PELLUM_BINARY;
assert.ok(binary, "PELLUM_BINARY must name the pellum program");
const clientName = "pellum-sdk-test";
const sections = ["summary", "decisions", "action_items", "notes", "transcript"];

let home, entry, client, transport;

// The MCP entry that `setup --demo` printed: the indented object in its instructions.
function printedEntry(err) {
  const open = err.indexOf("\n  {\n");
  const close = err.indexOf("\n  }\n");
  assert.ok(open >= 0 && close > open, `no MCP entry in:\n${err}`);
  return JSON.parse(err.slice(open + 1, close + 4)).mcpServers["pellum-demo"];
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "pellum-sdk-"));
  const env = { ...process.env, HOME: home, ORVANE_DATA_DIR: join(home, "data"), ORVANE_HOME: join(home, "data"),
                ORVANE_CONFIG_PATH: join(home, "config.toml") };
  delete env.PELLUM_MCP_SELECTION;
  const setup = spawnSync(binary, ["setup", "--demo"], { env, encoding: "utf8" });
  assert.equal(setup.status, 0, setup.stderr);
  assert.equal(setup.stdout, "");
  entry = printedEntry(setup.stderr);
  // A note in the corpus folder that the selection does not share: no tool may see it.
  const corpus = join(home, "data", "demo");
  const pricing = readFileSync(join(corpus, "2026-02-28-pricing-strategy.md"), "utf8");
  writeFileSync(join(corpus, "2026-05-01-unshared-pricing.md"),
                pricing.replaceAll("2026-02-28", "2026-05-01").replace(/^title: .*$/m, "title: Unshared pricing"));
  transport = new StdioClientTransport({
    command: entry.command, args: entry.args, stderr: "pipe",
    env: { HOME: home, PATH: process.env.PATH, ORVANE_DATA_DIR: join(home, "data"), ORVANE_HOME: join(home, "data"),
           ...entry.env },
  });
  client = new Client({ name: clientName, version: "1.0.0" });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
});

async function call(name, args) {
  return client.callTool({ name, arguments: args });
}
async function ok(name, args) {
  const result = await call(name, args);
  assert.ok(!result.isError, `${name} ${JSON.stringify(args)} failed: ${JSON.stringify(result.content)}`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

test("tools/list offers the three read-only tools in order", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["list_meetings", "search_meetings", "get_meeting"]);
  for (const tool of tools) {
    assert.deepEqual(tool.annotations,
                     { destructiveHint: false, idempotentHint: true, openWorldHint: false, readOnlyHint: true });
    assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
  }
  assert.equal(tools[0].inputSchema.required, undefined);
  assert.deepEqual(tools[1].inputSchema.required, ["query"]);
  assert.deepEqual(tools[2].inputSchema.required, ["meeting_id"]);
  assert.deepEqual(tools[2].inputSchema.properties.sections.items.enum, sections);
});

test("search for pricing finds both pricing meetings and points into get_meeting", async () => {
  const found = await ok("search_meetings", { query: "pricing" });
  assert.equal(found.shared_meetings_searched, 5);
  const days = new Set(found.results.map((r) => r.date.slice(0, 10)));
  assert.ok(days.has("2026-02-28") && days.has("2026-03-25"), JSON.stringify(found.results));
  assert.ok(!days.has("2026-05-01"), "the unshared note is searched");
  for (const hit of found.results) {
    assert.equal(hit.uri, `pellum://meeting/${hit.meeting_id}`);
    const read = await ok("get_meeting", { meeting_id: hit.meeting_id, sections: [hit.section], offset: hit.offset });
    const start = hit.snippet.replace(/^…/, "").trim().slice(0, 40);
    assert.ok(read.content.trimStart().startsWith(start) || hit.snippet.startsWith("…"),
              `${JSON.stringify(hit)} vs ${read.content.slice(0, 80)}`);
  }
});

test("get_meeting reads by uri and by a padded id, and pages with next_offset", async () => {
  const listed = await ok("list_meetings", {});
  const longest = listed.meetings.find((m) => m.date.startsWith("2026-04-17"));
  assert.ok(longest, JSON.stringify(listed));
  const whole = await ok("get_meeting", { meeting_id: longest.uri, sections });
  const padded = await ok("get_meeting", { meeting_id: `  ${longest.meeting_id} `, sections });
  assert.equal(padded.content, whole.content);
  assert.equal(whole.next_offset, null);
  assert.ok(whole.total_chars > 500, `${whole.total_chars} characters cannot show paging`);
  let paged = "", offset = 0, pages = 0;
  for (;;) {
    const page = await ok("get_meeting", { meeting_id: longest.meeting_id, sections, max_chars: 500, offset });
    paged += page.content;
    pages += 1;
    if (page.next_offset === null) break;
    offset = page.next_offset;
  }
  assert.equal(paged, whole.content);
  assert.equal(pages, Math.ceil([...whole.content].length / 500));
});

test("list_meetings filters by dates and words and pages with its cursor", async () => {
  const march = await ok("list_meetings", { from: "2026-03-01", to: "2026-03-31" });
  assert.deepEqual(march.meetings.map((m) => m.date.slice(0, 10)), ["2026-03-25", "2026-03-11", "2026-03-04"]);
  const northwind = await ok("list_meetings", { query: "NORTHWIND" });
  assert.deepEqual(northwind.meetings.map((m) => m.date.slice(0, 10)), ["2026-03-04"]);
  const seen = [];
  let cursor;
  do {
    const page = await ok("list_meetings", cursor ? { limit: 2, cursor } : { limit: 2 });
    assert.equal(page.total, 5);
    seen.push(...page.meetings.map((m) => m.meeting_id));
    cursor = page.next_cursor;
  } while (cursor);
  assert.equal(new Set(seen).size, 5);
});

test("a tool's refusals come back as tool results", async () => {
  const cases = [
    ["get_meeting", { meeting_id: "0123456789abcdef" },
     "This meeting is not shared with AI apps. The person can share it in Pellum."],
    // The client speaks 2025-11-25: an argument of the wrong type is the tool's failure.
    ["list_meetings", { limit: 2.5 }, "limit must be a non-negative whole number."],
    ["list_meetings", { from: 20260301 }, "from must be a date like 2026-10-21."],
  ];
  for (const [name, args, message] of cases) {
    const result = await call(name, args);
    assert.equal(result.isError, true, name);
    assert.deepEqual(result.content, [{ type: "text", text: message }]);
  }
});

test("a call of no offered tool, or with arguments that are no object, is Invalid params", async () => {
  const cases = [
    [{ name: "delete_meeting", arguments: {} },
     "Unknown tool “delete_meeting”. Pellum offers list_meetings, search_meetings and get_meeting, all read-only."],
    [{ name: "list_meetings", arguments: ["limit", 5] }, "Invalid params: a tool's arguments must be a JSON object."],
    [{ arguments: {} }, "Invalid params: tools/call needs an object with the tool's name as text."],
  ];
  for (const [params, message] of cases) {
    await assert.rejects(client.request({ method: "tools/call", params }, CallToolResultSchema), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32602);
      assert.ok(error.message.endsWith(message), error.message);
      return true;
    });
  }
});

test("odd messages are each answered once and the session goes on", async () => {
  // Answers with id null belong to no request: the SDK hands each to its error callback.
  const odd = [null, 123, "str", {}, [], [1, 2],
               [{ jsonrpc: "2.0", id: 900, method: "ping" }, { jsonrpc: "2.0", id: 901, method: "tools/list" }],
               { jsonrpc: "1.0", method: "ping" }, { jsonrpc: "2.0", id: true, method: "ping" }];
  const unmatched = [];
  const previous = client.onerror;
  client.onerror = (error) => unmatched.push(error);
  try {
    for (const message of odd) await transport.send(message);
    assert.deepEqual(await client.ping(), {});
    assert.equal(unmatched.length, odd.length, unmatched.map(String).join("\n"));
    const { tools } = await client.listTools();
    assert.equal(tools.length, 3);
  } finally {
    client.onerror = previous;
  }
});

test("the client log names the SDK client", async () => {
  const log = JSON.parse(readFileSync(join(home, "data", "demo-agent", "mcp-clients.json"), "utf8"));
  assert.ok(Object.keys(log.clients).includes(clientName), JSON.stringify(log));
});

test("a selection with an entry at fault shares nothing and the client is told which", async () => {
  const selection = join(home, "ai", "shared.json");
  mkdirSync(join(home, "ai"), { recursive: true });
  const shared = join(home, "data", "demo", "2026-02-28-pricing-strategy.md");
  writeFileSync(selection, JSON.stringify({ meetings: [shared, "~/notes/a.md"] }));
  const faulty = new StdioClientTransport({
    command: entry.command, args: entry.args, stderr: "pipe",
    env: { HOME: home, PATH: process.env.PATH, ORVANE_DATA_DIR: join(home, "data"), ORVANE_HOME: join(home, "data"),
           ...entry.env, PELLUM_MCP_SELECTION: selection },
  });
  const other = new Client({ name: "pellum-sdk-faulty", version: "1.0.0" });
  await other.connect(faulty);
  try {
    const why = 'the selection file ~/ai/shared.json is not valid: entry 2 of "meetings", "~/notes/a.md", is not an ' +
                'absolute path beginning with "/"';
    assert.ok(other.getInstructions().includes(`No meeting is shared with AI apps: ${why}.`), other.getInstructions());
    for (const [name, args] of [["list_meetings", {}], ["search_meetings", { query: "pricing" }]]) {
      const result = await other.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.deepEqual(result.content, [{ type: "text", text:
        `The list of shared meetings is invalid. Nothing is shared. T${why.slice(1)}.` }]);
    }
  } finally {
    await other.close();
  }
});

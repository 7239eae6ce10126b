// The front-matter JSON Schema that `pellum schema` prints, checked by a real draft
// 2020-12 validator: the document compiles, and front matters a reader accepts or
// refuses are accepted or refused by the schema too.
// Usage: node --test schema.test.mjs  (PELLUM_BINARY names the program)
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const binary = process.env.PELLUM_BINARY;
assert.ok(binary, "PELLUM_BINARY must name the pellum program");

function printedSchema() {
  const home = mkdtempSync(join(tmpdir(), "pellum-schema-"));
  try {
    const env = { ...process.env, HOME: home, ORVANE_DATA_DIR: join(home, "data"),
                  ORVANE_CONFIG_PATH: join(home, "config.toml") };
    return execFileSync(binary, ["schema"], { env, encoding: "utf8" });
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

function validator() {
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  addFormats(ajv);
  // The schema's own number formats, as their names say.
  ajv.addFormat("uint", { type: "number", validate: (n) => Number.isInteger(n) && n >= 0 && n <= 0xffffffff });
  ajv.addFormat("uint64", { type: "number", validate: (n) => Number.isInteger(n) && n >= 0 });
  ajv.addFormat("float", { type: "number", validate: () => true });
  return ajv.compile(JSON.parse(printedSchema()));
}

const minimal = { title: "Weekly sync", type: "meeting", date: "2026-02-28T10:00:00-07:00" };
const health = { status: "ok", diarized_speakers: 2, mapped_speakers: 1, attendees: 3 };

const cases = [
  ["only title, type and date", {}, true],
  ["without date", { date: undefined }, false],
  ["a memo", { type: "memo" }, true],
  ["a type outside the four", { type: "podcast" }, false],
  ["a date that is no date-time", { date: "last tuesday" }, false],
  ["visibility null", { visibility: null }, true],
  ["entities null", { entities: null }, false],
  ["entities with people", { entities: { people: [{ slug: "ana", label: "Ana" }] } }, true],
  ["speaker mapping counts", { speaker_mapping: health }, true],
  ["diarized_speakers -1", { speaker_mapping: { ...health, diarized_speakers: -1 } }, false],
  ["sensitivity restricted", { sensitivity: "restricted" }, true],
  ["sensitivity secret", { sensitivity: "secret" }, false],
  ["status complete", { status: "complete" }, true],
  ["status no-speech", { status: "no-speech" }, true],
  ["status transcript-only", { status: "transcript-only" }, true],
  ["status degraded", { status: "degraded" }, true],
  ["status failed", { status: "failed" }, false],
  ["capture none", { capture: "none" }, true],
  ["capture full", { capture: "full" }, false],
  ["an action item without its task", { action_items: [{ assignee: "ana", status: "open" }] }, false],
  ["a speaker map entry with an unknown source", {
    speaker_map: [{ speaker_label: "SPEAKER_0", name: "ana", confidence: "high", source: "hand-typed" }] }, true],
  ["a speaker map entry with confidence certain", {
    speaker_map: [{ speaker_label: "SPEAKER_0", name: "ana", confidence: "certain", source: "manual" }] }, false],
  ["a capture warning of kind other with its code", { recording_health: { capture_warnings: [
    { kind: { other: { code: "x1" } }, source: "system", message: "m", diagnostic_confidence: "high" }] } }, true],
  ["a capture warning of kind other without a code", { recording_health: { capture_warnings: [
    { kind: { other: {} }, source: "system", message: "m", diagnostic_confidence: "high" }] } }, false],
  ["keys this schema does not name", { orvane_demo: true }, true],
];

test("the printed schema compiles and judges front matter as the reader does", () => {
  const validate = validator();
  for (const [name, change, valid] of cases) {
    const frontMatter = { ...minimal, ...change };
    for (const key of Object.keys(frontMatter)) if (frontMatter[key] === undefined) delete frontMatter[key];
    assert.equal(validate(frontMatter), valid, `${name}: ${JSON.stringify(validate.errors)}`);
  }
});

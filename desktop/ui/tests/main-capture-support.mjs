// The main window's capture region against the live mock with a paused clock, shared by
// its files: the statuses a capture goes through, the window opened on them, and readers
// for the toast, the problem card and the recorded calls.
import assert from 'node:assert/strict';
import { openMain, IDLE_STATUS } from './main-support.mjs';
import { setAnswers, calls, assertGranted } from './live-answers.mjs';

export const RECORDING = { ...IDLE_STATUS, recording: true, lifecycle: 'recording', elapsed: '0:42' };

export const PROCESSING = {
  ...IDLE_STATUS,
  processing: true,
  lifecycle: 'processing',
  processingJobs: [{ stage: 'transcribing', outputPath: null }],
  processingStage: 'transcribing',
};

export const BASE = {
  cmd_start_recording: { value: { status: 'started' } },
  cmd_stop_recording: { value: null },
  cmd_libreta_show: { value: true },
  cmd_clear_latest_output: { value: null },
  cmd_retry_processing_job: { value: null },
  cmd_recover_abandoned_capture: { value: null },
  cmd_discard_empty_recording: { value: null },
  cmd_cancel_call_end_countdown: { value: null },
  cmd_add_premeeting_notes: { value: null },
  cmd_call_prompt_ack_consent: { value: null },
  cmd_open_file: { value: null },
};

export async function withMain(answers, body, options = {}) {
  const opened = await openMain({ ...BASE, ...answers }, options);
  try {
    await body(opened.page);
    await assertGranted(opened.page, 'main');
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

export const poll = (page) => page.evaluate(() => pollStatus());

export async function step(page, status) {
  await setAnswers(page, { cmd_capture_status: { value: status } });
  await poll(page);
}

// The toast's sentence and its buttons, " | " between them.
export const toast = (page) =>
  page.locator('#notice').evaluate((n) => (n.hidden ? '' : [...n.children].map((c) => c.textContent.trim()).join(' | ')));

export const card = (page) =>
  page.evaluate(() => {
    const host = document.getElementById('capture-problem');
    if (host.hidden) return null;
    return {
      tone: host.dataset.tone,
      title: document.getElementById('capture-problem-title').textContent,
      detail: document.getElementById('capture-problem-detail').textContent,
      buttons: [...host.querySelectorAll('#capture-problem-actions button')].map(
        (b) => b.textContent + (b.classList.contains('btn-primary') ? '*' : ''),
      ),
    };
  });

export const pressCard = (page, label) => page.locator('#capture-problem-actions button', { hasText: label }).click();

export const names = async (page, name) => (await calls(page, name)).map((c) => c.args);

// A page global another region provides, recorded instead.
export const stub = (page, name, answer = undefined) =>
  page.evaluate(
    ([n, a]) => {
      window.__stubbed = window.__stubbed || {};
      window.__stubbed[n] = [];
      window[n] = (...args) => (window.__stubbed[n].push(args), a);
    },
    [name, answer],
  );

export const stubbed = (page, name) => page.evaluate((n) => (window.__stubbed || {})[n] || [], name);

// Settings in the main window against the live mock, shared by its files: the settings
// the window opens with, and Settings opened at a section.
import { openMain, BASE_ANSWERS } from './main-support.mjs';

const SETTINGS = BASE_ANSWERS.cmd_get_settings.value;

export const withCalls = (call_detection, privacy = {}) => ({ value: { ...SETTINGS, call_detection, privacy } });

export async function inSettings(answers = {}, options = {}) {
  const opened = await openMain(answers, options);
  await opened.page.evaluate(() => openSettings(window.__section || 'general'));
  await opened.page.clock.runFor(50);
  return opened;
}

export const openAt = async (page, section) => {
  await page.evaluate((s) => openSettings(s), section);
  await page.clock.runFor(50);
};

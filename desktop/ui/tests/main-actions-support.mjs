// An open meeting's action buttons and editors, the readers the meeting action tests share.
import { calls } from './live-answers.mjs';

export const argsOf = async (page, name) => (await calls(page, name)).map((c) => c.args);
export const editButton = (page, title) => page.locator(`button.meeting-edit[title="${title}"]`);
export const summaryEditor = (page) => page.locator('#meeting-summary-block .meeting-editor');

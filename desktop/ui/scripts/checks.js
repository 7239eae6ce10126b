// The desktop's checks (the permission rows, the readiness inventory) run one at a time,
// and a read asked while one runs is refused with "… is still checking …". Nothing has
// failed then: the check the page wants is under way. A page reads such a check through
// `readCheck`, which asks again until the running check has ended and answers what the
// page's own read found, so a page shows "checking" for as long as it waits and never a
// failure card for a check that was only busy.
import { invoke } from './bridge.js';

// Longer than the slowest check takes (the call recorder's self-test stops at 5 s).
export const CHECK_RETRY_MS = 250;
export const CHECK_RETRIES = 60;

// Whether `error` is the refusal of a read asked while the same check runs: the
// program's text, alone or as the detail of a permission check's error record.
export function stillChecking(error) {
  const text =
    typeof error === 'string' ? error : error && typeof error === 'object' ? `${error.message || ''} ${error.detail || ''}` : '';
  return text.includes(' is still checking');
}

// `invoke(name, args)`, asked again while the desktop answers that the check still runs;
// any other answer, or the refusal once the retries are spent, is the read's.
export async function readCheck(name, args) {
  for (let tried = 0; ; tried += 1) {
    try {
      return await invoke(name, args);
    } catch (error) {
      if (!stillChecking(error) || tried >= CHECK_RETRIES) throw error;
      await new Promise((wake) => setTimeout(wake, CHECK_RETRY_MS));
    }
  }
}

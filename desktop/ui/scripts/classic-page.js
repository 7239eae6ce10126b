// The main window and the console still load their regions as classic scripts: until
// those import what they use, this module hands them the shared modules by name. It
// runs where the first shared script ran, so the regions after it find them.
import './ui-zoom.js';
import './i18n.js';
import './legal-links.js';
import * as PellumBridge from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumCloudWords } from './cloud-words.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { PellumNoteDocument } from './note-document.js';
import { PellumNoteFlow } from './note-flow.js';
import { PellumNoteTimes } from './note-times.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { PellumErrors } from './user-errors.js';

Object.assign(window, {
  PellumBridge,
  PellumClipboard,
  PellumCloudWords,
  PellumDuration,
  PellumErrors,
  PellumMeetingActions,
  PellumNoteDocument,
  PellumNoteFlow,
  PellumNoteTimes,
  OrvaneShortcutRecorder,
});

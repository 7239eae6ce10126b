// The main window's modules. Its regions are still classic scripts: until they import
// what they use, this module hands them the modules by name. It runs where the first
// shared script ran, so the regions after it find them.
import './ui-zoom.js';
import './i18n.js';
import './legal-links.js';
import * as PellumBridge from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumCloudWords } from './cloud-words.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { PellumMeetingRows } from './meeting-rows.js';
import { PellumNoteDocument } from './note-document.js';
import { PellumNoteFlow } from './note-flow.js';
import { PellumNoteTimes } from './note-times.js';
import { PellumPostMeeting } from './post-meeting.js';
import { PellumQR } from './qr-modules.js';
import { PellumScrollKeeper } from './scroll-keeper.js';
import { PellumShareRender } from './share-render.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { PellumTranscriptLink } from './transcript-link.js';
import { PellumErrors } from './user-errors.js';

// The regions call the desktop and each other through the bridge under these names.
Object.assign(window, {
  invoke: PellumBridge.invoke,
  listen: PellumBridge.listen,
  pellumCall: PellumBridge.regionCall,
  pellumHas: PellumBridge.regionHas,
});

Object.assign(window, {
  PellumBridge,
  PellumClipboard,
  PellumCloudWords,
  PellumDuration,
  PellumErrors,
  PellumMeetingActions,
  PellumMeetingRows,
  PellumNoteDocument,
  PellumNoteFlow,
  PellumNoteTimes,
  PellumPostMeeting,
  PellumQR,
  PellumScrollKeeper,
  PellumShareRender,
  PellumTranscriptLink,
  OrvaneShortcutRecorder,
});

// The console's modules. Its regions are still classic scripts: until they import what
// they use, this module hands them the modules by name. It runs where the first shared
// script ran, so the regions after it find them.
import './ui-zoom.js';
import './i18n.js';
import './legal-links.js';
import * as PellumBridge from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumCloudWords } from './cloud-words.js';
import { PellumDuration } from './duration.js';
import { PellumNoteTimes } from './note-times.js';
import { OrvaneRecallChat } from './recall-chat.js';
import { OrvaneRecallContract } from './recall-contract.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { OrvaneUpdateOffer } from './update-offer.js';
import { PellumErrors } from './user-errors.js';

// The regions call the desktop and each other through the bridge under these names.
Object.assign(window, {
  invoke: PellumBridge.invoke,
  listen: PellumBridge.listen,
  regionCall: PellumBridge.regionCall,
});

Object.assign(window, {
  PellumBridge,
  PellumClipboard,
  PellumCloudWords,
  PellumDuration,
  PellumErrors,
  PellumNoteTimes,
  OrvaneRecallChat,
  OrvaneRecallContract,
  OrvaneShortcutRecorder,
  OrvaneUpdateOffer,
});

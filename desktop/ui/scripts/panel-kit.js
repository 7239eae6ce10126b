// What the settings panels that build themselves share (`PellumPanelKit`): the invoke
// that says where to open Pellum outside the app, small element builders that set text
// as text (a row's title and line among them), and joining the page's start-up once.
import { invoke } from './bridge.js';
import { pellumRegion } from './pellum.js';

export const PellumPanelKit = (function () {
  function call(name, args) {
    return invoke(name, args);
  }

  // `text` a string, or a list of sentences (as `sentences`): each sentence gets its own
  // span so each is translated on its own.
  function el(tag, props, children) {
    var node = document.createElement(tag);
    props = props || {};
    if (props.className) node.className = props.className;
    if (props.id) node.id = props.id;
    var sentences = props.sentences || (Array.isArray(props.text) ? props.text : null);
    if (sentences)
      sentences.forEach(function (t, i) {
        if (i) node.append(' ');
        node.append(el('span', { text: t }));
      });
    else if (props.text !== undefined) node.textContent = props.text;
    if (props.type) node.type = props.type;
    if (props.skip) node.setAttribute('data-i18n-skip', '');
    if (props.attrs) for (var k in props.attrs) node.setAttribute(k, props.attrs[k]);
    if (props.onClick) node.addEventListener('click', props.onClick);
    (children || []).forEach(function (c) {
      if (c) node.append(c);
    });
    return node;
  }

  // A row's title and the line under it, as Settings draws them: paragraphs, since a
  // plain span or bare words in a row laid out in boxes are held by no accessible node of
  // their own, and an assistive technology that first looks once the panel is drawn never
  // reads them.
  // `skip` names the texts that are the user's own, never translated ({ title, line }).
  function rowText(title, line, skip) {
    skip = skip || {};
    return el('div', { className: 'settings-row-text' }, [
      el('p', { className: 'settings-row-title', text: title, skip: !!skip.title }),
      line ? el('p', { className: 'settings-row-desc', text: line, skip: !!skip.line }) : null,
    ]);
  }

  function button(label, onClick, className, id) {
    var b = el('button', { type: 'button', className: className || 'btn', text: label, onClick: onClick });
    if (id) b.id = id;
    return b;
  }

  // Registered as a region, and started here as well when the start-up already ran its
  // regions before the panel's turn; either way once.
  function joinStartUp(name, init) {
    var started = false;
    function start() {
      if (started) return;
      started = true;
      try {
        init();
      } catch (error) {
        console.error('[pellum] ' + name + ' failed to start:', error);
      }
    }
    document.addEventListener('DOMContentLoaded', function () {
      pellumRegion(name, { init: start });
      Promise.resolve().then(start);
    });
  }

  return Object.freeze({ call: call, el: el, rowText: rowText, button: button, joinStartUp: joinStartUp });
})();

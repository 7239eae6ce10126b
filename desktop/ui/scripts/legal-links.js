// The privacy and terms links: a click on an element marked data-legal="privacy" or
// "terms" opens the page in the system browser through the desktop, never in the
// application's window. When that fails the element shows the address to type.
import { shell } from './bridge.js';

(function () {
  // Deployment settings: where the product's website keeps these pages.
  var ADDRESSES = {
    privacy: 'https://pellum.app/privacy/',
    terms: 'https://pellum.app/terms/',
  };

  function shown(el, url) {
    el.textContent = url.replace(/^https:\/\//, '');
  }

  document.addEventListener('click', function (event) {
    var el = event.target && event.target.closest ? event.target.closest('[data-legal]') : null;
    if (!el) return;
    var url = ADDRESSES[el.getAttribute('data-legal')];
    if (!url) return;
    event.preventDefault();
    if (!shell || typeof shell.invoke !== 'function') {
      shown(el, url);
      return;
    }
    try {
      shell.invoke('cmd_open_meeting_url', { url: url }).catch(function () {
        shown(el, url);
      });
    } catch (e) {
      shown(el, url);
    }
  });
})();

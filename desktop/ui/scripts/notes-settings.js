// Settings › Notes & AI: the language pickers, the words Pellum should know and About
// you. The language picker is a shared control (`PellumNotesSettings.picker`): the
// meeting view uses it for the language of one regeneration.
import { invoke, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { pellumWarn, PellumNotice, errorInPlace, runTask } from './pellum.js';

(function () {
  'use strict';

  var byId = function (id) {
    return document.getElementById(id);
  };

  var ABOUT_FIELDS = [
    ['name', 'set-about-name'],
    ['role', 'set-about-role'],
    ['company', 'set-about-company'],
    ['company_description', 'set-about-description'],
  ];
  var VOCABULARY_LIMIT = 8;

  var languages = null; // read once per page life; a failed read is tried again next time
  var languagesLoading = null;
  var about = null; // what was loaded, to tell whether Save has anything to do
  var vocabRequest = 0;
  var openEditor = null; // the id of the term whose editor is open

  function loadLanguages() {
    if (languages) return Promise.resolve(languages);
    if (languagesLoading) return languagesLoading;
    languagesLoading = invoke('cmd_list_languages').then(
      function (list) {
        languagesLoading = null;
        languages = (Array.isArray(list) ? list : []).filter(function (l) {
          return l && typeof l.code === 'string' && typeof l.name === 'string';
        });
        return languages;
      },
      function (error) {
        languagesLoading = null;
        pellumWarn('languages', error);
        return [];
      },
    );
    return languagesLoading;
  }

  function fold(text) {
    return String(text || '')
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .toLowerCase();
  }

  function setLine(id, text, tone) {
    var line = byId(id);
    if (!line) return;
    line.textContent = text || '';
    line.hidden = !text;
    if (tone) line.dataset.tone = tone;
    else delete line.dataset.tone;
  }

  // --- the language picker ------------------------------------------------------------

  // Makes `button` a language menu. `autoLabel` names the automatic choice, `autoValue`
  // is its stored value. The chosen value is `button.dataset.value`; a choice that
  // differs fires "change" on the button.
  function picker(button, options) {
    var autoLabel = options.autoLabel;
    var autoValue = options.autoValue === undefined ? 'auto' : options.autoValue;
    var popup = null;
    var active = 0;
    var rows = [];

    function label(value) {
      if (value === autoValue || value === '' || value === 'auto') return autoLabel;
      var found = (languages || []).find(function (l) {
        return l.code === value;
      });
      return found ? found.name + ' (' + found.code + ')' : value;
    }

    function setValue(value, announce) {
      var next = value === undefined || value === null ? autoValue : String(value);
      var before = button.dataset.value;
      button.dataset.value = next;
      var text = label(next);
      button.textContent = text;
      if (text === autoLabel) delete button.dataset.i18nSkip;
      else button.dataset.i18nSkip = '';
      if (announce && before !== next) button.dispatchEvent(new Event('change', { bubbles: true }));
    }

    function close(refocus) {
      if (!popup) return;
      popup.remove();
      popup = null;
      button.setAttribute('aria-expanded', 'false');
      document.removeEventListener('pointerdown', outside, true);
      if (refocus) button.focus();
    }

    function outside(event) {
      if (popup && !popup.contains(event.target) && event.target !== button) close(false);
    }

    function matches(query) {
      var q = fold(query).trim();
      var list = [{ value: autoValue, text: autoLabel, auto: true }];
      (languages || []).forEach(function (l) {
        var native = typeof l.native === 'string' ? l.native : '';
        list.push({ value: l.code, text: native && native !== l.name ? l.name + ' · ' + native : l.name, code: l.code, name: l.name, native: native });
      });
      if (!q) return list;
      return list.filter(function (row) {
        if (row.auto) return fold(autoLabel).indexOf(q) !== -1 || 'auto detect'.indexOf(q) !== -1;
        return fold(row.code) === q || fold(row.name).indexOf(q) !== -1 || fold(row.native).indexOf(q) !== -1;
      });
    }

    function drawList(listbox, query) {
      rows = matches(query);
      active = Math.min(active, Math.max(rows.length - 1, 0));
      if (!rows.length) {
        var none = document.createElement('li');
        none.className = 'lang-empty';
        none.textContent = 'No language matches that.';
        listbox.replaceChildren(none);
        return;
      }
      listbox.replaceChildren.apply(
        listbox,
        rows.map(function (row, index) {
          var item = document.createElement('li');
          item.className = 'lang-option';
          item.setAttribute('role', 'option');
          item.id = button.id + '-option-' + index;
          item.setAttribute('aria-selected', String(index === active));
          var name = document.createElement('span');
          name.textContent = row.text;
          if (!row.auto) name.dataset.i18nSkip = '';
          item.append(name);
          if (row.code) {
            var code = document.createElement('span');
            code.className = 'lang-code';
            code.dataset.i18nSkip = '';
            code.textContent = row.code;
            item.append(code);
          }
          item.addEventListener('pointerdown', function (event) {
            event.preventDefault();
          });
          item.addEventListener('click', function () {
            choose(row);
          });
          return item;
        }),
      );
    }

    function choose(row) {
      close(true);
      setValue(row.value, true);
    }

    function open() {
      if (popup || button.disabled) return;
      popup = document.createElement('div');
      popup.className = 'lang-popup menu-panel';
      var search = document.createElement('input');
      search.type = 'search';
      search.className = 'lang-search';
      search.placeholder = 'Search languages';
      search.setAttribute('aria-label', 'Search languages');
      var listbox = document.createElement('ul');
      listbox.className = 'lang-list';
      listbox.setAttribute('role', 'listbox');
      popup.append(search, listbox);
      button.after(popup);
      button.setAttribute('aria-expanded', 'true');
      document.addEventListener('pointerdown', outside, true);
      active = 0;
      drawList(listbox, '');
      search.focus();
      loadLanguages().then(function () {
        if (!popup) return;
        setValue(button.dataset.value, false);
        drawList(listbox, search.value);
      });
      search.addEventListener('input', function () {
        active = 0;
        drawList(listbox, search.value);
      });
      search.addEventListener('keydown', function (event) {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          if (!rows.length) return;
          active = (active + (event.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length;
          drawList(listbox, search.value);
        } else if (event.key === 'Enter') {
          event.preventDefault();
          if (rows[active]) choose(rows[active]);
        } else if (event.key === 'Escape') {
          // The list's own key: Settings stays open.
          event.preventDefault();
          event.stopPropagation();
          close(true);
        } else if (event.key === 'Tab') {
          close(false);
        }
      });
    }

    button.setAttribute('aria-haspopup', 'listbox');
    button.setAttribute('aria-expanded', 'false');
    button.addEventListener('click', function () {
      if (popup) close(true);
      else open();
    });
    button.addEventListener('keydown', function (event) {
      if (event.key === 'ArrowDown' && !popup) {
        event.preventDefault();
        open();
      }
    });
    setValue(autoValue, false);

    return {
      get value() {
        return button.dataset.value;
      },
      set value(v) {
        setValue(v, false);
      },
      get disabled() {
        return button.disabled;
      },
      set disabled(v) {
        button.disabled = !!v;
        if (v) close(false);
      },
      isOpen: function () {
        return !!popup;
      },
      close: close,
      refresh: function () {
        if (languages) setValue(button.dataset.value, false);
        else
          loadLanguages().then(function () {
            setValue(button.dataset.value, false);
          });
      },
    };
  }

  // --- languages -------------------------------------------------------------------

  var notesPicker = null;
  var transcriptionPicker = null;

  function drawLanguages(settings) {
    if (!notesPicker || !transcriptionPicker) return;
    var summarization = (settings && settings.summarization) || {};
    var transcription = (settings && settings.transcription) || {};
    notesPicker.value = summarization.language || 'auto';
    transcriptionPicker.value = transcription.language || '';
    if (summarization.language && summarization.language !== 'auto') notesPicker.refresh();
    else if (transcription.language) transcriptionPicker.refresh();
  }

  function languageFailed(error) {
    var text = PellumErrors.text(error);
    setLine('set-language-status', text, 'error');
    PellumNotice(error, 'error');
    Promise.resolve(regionCall('loadSettings')).catch(function (e) {
      pellumWarn('settings', e);
    });
  }

  function saveNotesLanguage() {
    return invoke('cmd_set_setting', { section: 'summarization', key: 'language', value: notesPicker.value || 'auto' }).then(
      function () {
        setLine('set-language-status', '');
      },
      languageFailed,
    );
  }

  function saveTranscriptionLanguage() {
    var value = transcriptionPicker.value || '';
    return invoke('cmd_set_setting', { section: 'transcription', key: 'language', value: value }).then(function () {
      setLine(
        'set-language-status',
        value ? 'Saved. Dictation uses this language too.' : 'Pellum will detect the language of each recording.',
        'done',
      );
    }, languageFailed);
  }

  function resetLanguages() {
    var notes = byId('set-notes-language');
    var transcription = byId('set-transcription-language');
    var notesAuto = !notesPicker.value || notesPicker.value === 'auto';
    var transcriptionAuto = !transcriptionPicker.value;
    if (notesAuto && transcriptionAuto) {
      setLine('set-language-status', 'Already using the defaults: same as the meeting, detected automatically.');
      return;
    }
    // Through each picker's own change handling, so each saves as a choice would.
    if (!notesAuto) {
      notesPicker.value = 'auto';
      notes.dispatchEvent(new Event('change', { bubbles: true }));
    }
    if (!transcriptionAuto) {
      transcriptionPicker.value = '';
      transcription.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }

  // --- About you ---------------------------------------------------------------------

  function aboutFromFields() {
    var record = {};
    ABOUT_FIELDS.forEach(function (f) {
      var field = byId(f[1]);
      record[f[0]] = field ? field.value : '';
    });
    return record;
  }

  function drawAbout(record) {
    about = {};
    ABOUT_FIELDS.forEach(function (f) {
      var value = record && typeof record[f[0]] === 'string' ? record[f[0]] : '';
      about[f[0]] = value;
      var field = byId(f[1]);
      if (field) field.value = value;
    });
    aboutChanged();
  }

  function aboutChanged() {
    var count = byId('set-about-count');
    var description = byId('set-about-description');
    if (count && description) count.textContent = description.value.length + ' / 600 characters';
    var save = byId('set-about-save');
    if (!save) return;
    var now = aboutFromFields();
    save.disabled =
      !about ||
      ABOUT_FIELDS.every(function (f) {
        return now[f[0]] === about[f[0]];
      });
  }

  function loadAbout() {
    return invoke('cmd_get_about_you').then(drawAbout, function (error) {
      pellumWarn('about you', error);
    });
  }

  function saveAbout() {
    var button = byId('set-about-save');
    return runTask(
      button,
      function () {
        return invoke('cmd_save_about_you', { about: aboutFromFields() }).then(function (saved) {
          drawAbout(saved && typeof saved === 'object' ? saved : aboutFromFields());
          setLine('set-about-status', 'Saved. New and regenerated notes use this.', 'done');
        });
      },
      { derived: aboutChanged },
    );
  }

  // --- words Pellum should know --------------------------------------------------------

  function loadVocabulary() {
    var request = ++vocabRequest;
    return invoke('cmd_vocabulary_list').then(
      function (terms) {
        if (request !== vocabRequest) return;
        drawVocabulary(Array.isArray(terms) ? terms.filter((t) => t && typeof t.canonical === 'string') : []);
      },
      function (error) {
        pellumWarn('vocabulary', error);
      },
    );
  }

  function listOf(value) {
    return Array.isArray(value)
      ? value.filter(function (v) {
          return typeof v === 'string' && v;
        })
      : [];
  }

  function drawVocabulary(terms) {
    var list = byId('set-vocab-list');
    if (!list) return;
    list.replaceChildren.apply(
      list,
      terms.map(function (term) {
        var item = document.createElement('li');
        item.className = 'vocab-chip';
        var chip = document.createElement('button');
        chip.type = 'button';
        chip.className = 'vocab-term';
        chip.setAttribute('aria-expanded', String(openEditor === term.id));
        var word = document.createElement('span');
        word.dataset.i18nSkip = '';
        word.textContent = term.canonical;
        chip.append(word);
        var others = listOf(term.variants).length + listOf(term.kept).length;
        if (others) {
          var count = document.createElement('span');
          count.className = 'vocab-count';
          count.textContent = '+' + others;
          chip.append(count);
        }
        chip.addEventListener('click', function () {
          openEditor = openEditor === term.id ? null : term.id;
          drawVocabulary(terms);
          if (openEditor) {
            var field = byId('set-vocab-variants');
            if (field) field.focus();
          }
        });
        var remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'icon-btn vocab-remove';
        remove.textContent = '×';
        remove.setAttribute('aria-label', 'Remove ' + term.canonical);
        remove.addEventListener('click', function () {
          runTask(remove, function () {
            return invoke('cmd_vocabulary_remove', { id: term.id }).then(function () {
              setLine('set-vocab-status', 'Removed ' + term.canonical + '.', 'done');
              return loadVocabulary();
            });
          });
        });
        item.append(chip, remove);
        if (openEditor === term.id) item.append(variantEditor(term, terms));
        return item;
      }),
    );
    setLine(
      'set-vocab-limit',
      terms.length > VOCABULARY_LIMIT
        ? 'Pellum’s speech engine can take about 8 words per recording, so a long list is trimmed: higher priority first, then A to Z.'
        : '',
    );
  }

  function keptSentence(kept) {
    if (!kept.length) return '';
    if (kept.length === 1) return kept[0] + ' stays. It was already in your vocabulary file.';
    return kept.slice(0, -1).join(', ') + ' and ' + kept[kept.length - 1] + ' stay. They were already in your vocabulary file.';
  }

  function variantEditor(term, terms) {
    var box = document.createElement('div');
    box.className = 'vocab-editor';
    var label = document.createElement('label');
    label.htmlFor = 'set-vocab-variants';
    label.textContent = 'Other ways it’s said or spelled';
    var field = document.createElement('input');
    field.type = 'text';
    field.id = 'set-vocab-variants';
    field.maxLength = 400;
    field.placeholder = 'Acme Corp, acme.com';
    field.value = listOf(term.variants).join(', ');
    var save = document.createElement('button');
    save.type = 'button';
    save.className = 'btn';
    save.textContent = 'Save';
    var help = document.createElement('p');
    help.className = 'settings-hint';
    help.textContent = 'Pellum treats these as the same word when matching names and cleaning up text. Press Enter to save.';
    box.append(label, field, save, help);
    var kept = keptSentence(listOf(term.kept));
    if (kept) {
      var stays = document.createElement('p');
      stays.className = 'settings-hint';
      stays.textContent = kept;
      box.append(stays);
    }
    var submit = function () {
      var variants = field.value
        .split(',')
        .map(function (v) {
          return v.trim();
        })
        .filter(Boolean);
      return runTask(save, function () {
        return invoke('cmd_vocabulary_set_variants', { id: term.id, variants: variants }).then(function () {
          openEditor = null;
          setLine('set-vocab-status', 'Saved.', 'done');
          return loadVocabulary();
        });
      });
    };
    save.addEventListener('click', submit);
    field.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        submit();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        openEditor = null;
        drawVocabulary(terms);
      }
    });
    return box;
  }

  function addWord(event) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    var field = event.target;
    var term = field.value.trim();
    if (!term) return;
    invoke('cmd_vocabulary_add', { term: term, variants: [] }).then(
      function () {
        field.value = '';
        setLine('set-vocab-status', 'Added ' + term + '. Pellum will listen for it in your next recording.', 'done');
        return loadVocabulary().then(function () {
          field.focus();
        });
      },
      function (error) {
        errorInPlace(byId('set-vocab-status'), error);
      },
    );
  }

  // --- wiring ----------------------------------------------------------------------------

  function init() {
    var notes = byId('set-notes-language');
    var transcription = byId('set-transcription-language');
    if (notes) {
      notesPicker = picker(notes, { autoLabel: 'Same as the meeting', autoValue: 'auto' });
      notes.addEventListener('change', saveNotesLanguage);
    }
    if (transcription) {
      transcriptionPicker = picker(transcription, { autoLabel: 'Detect automatically', autoValue: '' });
      transcription.addEventListener('change', saveTranscriptionLanguage);
    }
    var reset = byId('set-language-reset');
    if (reset) reset.addEventListener('click', resetLanguages);
    ABOUT_FIELDS.forEach(function (f) {
      var field = byId(f[1]);
      if (field) field.addEventListener('input', aboutChanged);
    });
    var save = byId('set-about-save');
    if (save) save.addEventListener('click', saveAbout);
    var add = byId('set-vocab-add');
    if (add) add.addEventListener('keydown', addWord);
    aboutChanged();
  }

  // The notes region draws "New note starts recording" and reads it; drawn afresh on
  // every load, so focus on the old switch moves to the new one.
  function loadNoteRecords() {
    var host = byId('set-note-records');
    if (!host) return;
    var focused = host.contains(document.activeElement);
    var drawn = regionCall('noteSettingsMount', host);
    if (focused) {
      var box = host.querySelector('input');
      if (box) box.focus();
    }
    return drawn;
  }

  function load(settings) {
    drawLanguages(settings);
    return Promise.allSettled([loadAbout(), loadVocabulary(), Promise.resolve().then(loadNoteRecords)]);
  }

  provide({ PellumNotesSettings: Object.freeze({
    init: init,
    load: load,
    picker: picker,
    loadLanguages: loadLanguages,
  }) });
})();

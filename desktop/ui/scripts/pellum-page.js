// The main window's page-wide modules: the zoom, the page's language, the legal links and
// the menus read anew when their choices change. Each region is a module of its own that
// imports what it uses and reaches the others through the bridge's region registry, so
// nothing is handed out on `window` here. The only page globals are the vendor scripts'
// own (`marked`, `qrcode`, read where used) and the shell object the program puts on the
// page, which the bridge alone reads.
import './ui-zoom.js';
import './i18n.js';
import './legal-links.js';
import './menu-choices.js';

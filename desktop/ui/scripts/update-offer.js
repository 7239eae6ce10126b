// Filled by the console page's work in progress.
'use strict';

// Marks the page as having run its linked scripts: the page tests wait for it.
document.documentElement.dataset.scriptsLoaded = 'true';

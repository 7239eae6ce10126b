// The page's element of an id, as every page module writes it: `$('id')`.
export const $ = (id) => document.getElementById(id);

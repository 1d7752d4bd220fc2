// Opened from a file on disk the browser refuses to run the page's modules
// and worker, so nothing would work and nothing would say why: this
// classic script, which still runs there, says so in words.
'use strict';
if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('not-served').hidden = false;
    for (const id of ['form', 'drop']) document.getElementById(id).disabled = true;
  });
}

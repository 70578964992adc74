// Loads one build: ?build=classic (a script tag, the global ZIDav) or
// ?build=esm (an import); window.libReady resolves with it.
window.libReady = new Promise(function (resolve, reject) {
  if (location.search.indexOf("build=esm") >= 0) {
    import("/dist/zidav.mjs").then(resolve, reject);
    return;
  }
  var s = document.createElement("script");
  s.src = "/dist/zidav.js";
  s.onload = function () { resolve(window.ZIDav); };
  s.onerror = reject;
  document.head.appendChild(s);
});

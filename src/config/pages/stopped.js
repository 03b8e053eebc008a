"use strict";
// Shown when the page's renderer stopped too often to be loaded again by
// the program: says so in the user's language and loads the page that was
// shown again on the button, F5 or Ctrl+R, never by itself.
(function () {
  var texts = {
    fr: {
      stopped: "La page s'est arr\u00eat\u00e9e de fa\u00e7on inattendue.",
      reload: "Recharger"
    },
    en: {
      stopped: "The page stopped unexpectedly.",
      reload: "Reload"
    },
    de: {
      stopped: "Die Seite wurde unerwartet beendet.",
      reload: "Neu laden"
    },
    it: {
      stopped: "La pagina si \u00e8 interrotta in modo inatteso.",
      reload: "Ricarica"
    }
  };

  var language = navigator.language || "fr";
  var code = language.slice(0, 2);
  var table = texts.fr;
  if (code !== "fr" && Object.prototype.hasOwnProperty.call(texts, code)) {
    document.documentElement.lang = code;
    table = texts[code];
  }
  document.querySelector(".start-message").textContent = table.stopped;
  var button = document.querySelector(".start-retry");
  button.textContent = table.reload;

  // "scheme://authority" of an absolute URL in lower case; "" for none.
  function originOf(url) {
    var m = /^([a-z][a-z0-9+.\-]*:\/\/[^\/?#\\]*)/i.exec(typeof url === "string" ? url : "");
    return m ? m[1].toLowerCase() : "";
  }

  // The page to bring back: the one that was shown when it is on the site,
  // the start URL otherwise; "" outside the program.
  function pageToLoad() {
    var shell = window.__ovShell;
    if (!shell || typeof shell.start !== "string" || shell.start === "") return "";
    var site = originOf(shell.origin);
    var m = /[?&]url=([^&#]*)/.exec(window.location.search || "");
    if (m && site !== "") {
      var asked = "";
      try {
        asked = decodeURIComponent(m[1]);
      } catch (e) {
        asked = "";
      }
      if (originOf(asked) === site) return asked;
    }
    return shell.start;
  }

  function reload() {
    var page = pageToLoad();
    if (page !== "") window.location.replace(page);
  }

  button.addEventListener("click", reload);
  window.addEventListener("keydown", function (event) {
    var key = event.key;
    var ctrlR = event.ctrlKey && !event.altKey && (key === "r" || key === "R");
    if (key !== "F5" && !ctrlR) return;
    event.preventDefault();
    reload();
  });
})();

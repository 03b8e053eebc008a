"use strict";
// What the program's own pages share, loaded by each before its own
// script: their texts in every language they speak, the user's language
// picked from the browser's (French otherwise), each element with
// data-text given the text of that name, and the page to bring back.
var ownPage = (function () {
  var texts = {
    fr: {
      opening: "Ouverture\u2026",
      offline: "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.",
      retry: "R\u00e9essayer",
      unreachable: "Impossible de joindre le site pour le moment. L'application r\u00e9essaie d'elle-m\u00eame.",
      stopped: "La page s'est arr\u00eat\u00e9e de fa\u00e7on inattendue.",
      reload: "Recharger"
    },
    en: {
      opening: "Opening\u2026",
      offline: "No Internet connection. The app will open as soon as it is back.",
      retry: "Try again",
      unreachable: "The site cannot be reached right now. The app keeps trying by itself.",
      stopped: "The page stopped unexpectedly.",
      reload: "Reload"
    },
    de: {
      opening: "Wird ge\u00f6ffnet\u2026",
      offline: "Keine Internetverbindung. Die App \u00f6ffnet sich, sobald sie wieder da ist.",
      retry: "Erneut versuchen",
      unreachable: "Die Website ist gerade nicht erreichbar. Die App versucht es von selbst weiter.",
      stopped: "Die Seite wurde unerwartet beendet.",
      reload: "Neu laden"
    },
    it: {
      opening: "Apertura\u2026",
      offline: "Nessuna connessione a Internet. L'app si aprir\u00e0 appena torna.",
      retry: "Riprova",
      unreachable: "Al momento il sito non \u00e8 raggiungibile. L'app riprova da sola.",
      stopped: "La pagina si \u00e8 interrotta in modo inatteso.",
      reload: "Ricarica"
    }
  };

  var language = navigator.language || "fr";
  var code = language.slice(0, 2);
  var text = texts.fr;
  if (code !== "fr" && Object.prototype.hasOwnProperty.call(texts, code)) {
    document.documentElement.lang = code;
    text = texts[code];
  }
  var nodes = document.querySelectorAll("[data-text]");
  for (var i = 0; i < nodes.length; i++) {
    var key = nodes[i].getAttribute("data-text");
    if (Object.prototype.hasOwnProperty.call(text, key)) nodes[i].textContent = text[key];
  }

  // "scheme://authority" of an absolute URL in lower case; "" for none.
  function originOf(url) {
    var m = /^([a-z][a-z0-9+.\-]*:\/\/[^\/?#\\]*)/i.exec(typeof url === "string" ? url : "");
    return m ? m[1].toLowerCase() : "";
  }

  // The start URL the program gives its pages; "" outside the program.
  function startUrl() {
    var shell = window.__ovShell;
    return shell && typeof shell.start === "string" ? shell.start : "";
  }

  // The page to bring back: the one the page's address names (?url=) when
  // it is on the site, the start URL otherwise; "" outside the program.
  function pageToLoad() {
    var start = startUrl();
    if (start === "") return "";
    var site = originOf(window.__ovShell.origin);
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
    return start;
  }

  return {text: text, startUrl: startUrl, pageToLoad: pageToLoad};
})();

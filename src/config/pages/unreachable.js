"use strict";
// Shown when the site cannot be reached although the computer is online:
// says so in the user's language and loads the page that failed again, on
// the button, when the network comes back, and by itself every few
// seconds, waiting twice as long each time, up to a minute.
(function () {
  var texts = {
    fr: {
      unreachable: "Impossible de joindre le site pour le moment. L'application r\u00e9essaie d'elle-m\u00eame.",
      offline: "Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.",
      retry: "R\u00e9essayer"
    },
    en: {
      unreachable: "The site cannot be reached right now. The app keeps trying by itself.",
      offline: "No Internet connection. The app will open as soon as it is back.",
      retry: "Try again"
    },
    de: {
      unreachable: "Die Website ist gerade nicht erreichbar. Die App versucht es von selbst weiter.",
      offline: "Keine Internetverbindung. Die App \u00f6ffnet sich, sobald sie wieder da ist.",
      retry: "Erneut versuchen"
    },
    it: {
      unreachable: "Al momento il sito non \u00e8 raggiungibile. L'app riprova da sola.",
      offline: "Nessuna connessione a Internet. L'app si aprir\u00e0 appena torna.",
      retry: "Riprova"
    }
  };
  var firstDelay = 3000;
  var longestDelay = 60000;

  var language = navigator.language || "fr";
  var code = language.slice(0, 2);
  var table = texts.fr;
  if (code !== "fr" && Object.prototype.hasOwnProperty.call(texts, code)) {
    document.documentElement.lang = code;
    table = texts[code];
  }
  var start = document.querySelector(".start");
  var message = document.querySelector(".start-message");
  var button = document.querySelector(".start-retry");
  button.textContent = table.retry;

  // "scheme://authority" of an absolute URL in lower case; "" for none.
  function originOf(url) {
    var m = /^([a-z][a-z0-9+.\-]*:\/\/[^\/?#\\]*)/i.exec(typeof url === "string" ? url : "");
    return m ? m[1].toLowerCase() : "";
  }

  // The page to load again: the one that failed when it is on the site,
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

  var page = pageToLoad();
  var delay = firstDelay;
  var timer = null;

  function show() {
    var offline = navigator.onLine === false;
    start.setAttribute("data-state", offline ? "offline" : "unreachable");
    message.textContent = offline ? table.offline : table.unreachable;
  }

  function schedule() {
    if (timer !== null) window.clearTimeout(timer);
    timer = window.setTimeout(retry, delay);
    delay = Math.min(delay * 2, longestDelay);
  }

  // While this page is shown, a load that fails leaves it in place, so the
  // next try comes from here again.
  function retry() {
    show();
    schedule();
    if (page !== "" && navigator.onLine !== false) window.location.replace(page);
  }

  window.addEventListener("online", function () {
    delay = firstDelay;
    retry();
  });
  window.addEventListener("offline", show);
  button.addEventListener("click", retry);
  show();
  schedule();
})();

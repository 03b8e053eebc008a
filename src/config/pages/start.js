"use strict";
(function () {
  var texts = {
    en: {
      opening: "Opening\u2026",
      offline: "No Internet connection. The app will open as soon as it is back.",
      retry: "Try again"
    },
    de: {
      opening: "Wird ge\u00f6ffnet\u2026",
      offline: "Keine Internetverbindung. Die App \u00f6ffnet sich, sobald sie wieder da ist.",
      retry: "Erneut versuchen"
    },
    it: {
      opening: "Apertura\u2026",
      offline: "Nessuna connessione a Internet. L'app si aprir\u00e0 appena torna.",
      retry: "Riprova"
    }
  };

  var language = navigator.language || "fr";
  var code = language.slice(0, 2);
  if (Object.prototype.hasOwnProperty.call(texts, code)) {
    document.documentElement.lang = code;
    var table = texts[code];
    var nodes = document.querySelectorAll("[data-text]");
    for (var i = 0; i < nodes.length; i++) {
      var key = nodes[i].getAttribute("data-text");
      if (Object.prototype.hasOwnProperty.call(table, key)) nodes[i].textContent = table[key];
    }
  }

  var start = document.querySelector(".start");

  function handOver() {
    if (navigator.onLine === false) {
      start.setAttribute("data-state", "offline");
      return;
    }
    start.setAttribute("data-state", "opening");
    var shell = window.__ovShell;
    if (shell && typeof shell.start === "string" && shell.start !== "") {
      window.location.replace(shell.start);
    }
  }

  window.addEventListener("online", handOver);
  document.querySelector(".start-retry").addEventListener("click", handOver);
  handOver();
})();

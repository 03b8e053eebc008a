"use strict";
// Shown when the site cannot be reached although the computer is online:
// says so in the user's language (texts from own_page.js) and loads the
// page that failed again, on the button, when the network comes back, and
// by itself every few seconds, waiting twice as long each time, up to a
// minute.
(function () {
  var firstDelay = 3000;
  var longestDelay = 60000;

  var text = ownPage.text;
  var start = document.querySelector(".start");
  var message = document.querySelector(".start-message");
  var button = document.querySelector(".start-retry");

  var page = ownPage.pageToLoad();
  var delay = firstDelay;
  var timer = null;

  function show() {
    var offline = navigator.onLine === false;
    start.setAttribute("data-state", offline ? "offline" : "unreachable");
    message.textContent = offline ? text.offline : text.unreachable;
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

"use strict";
// Shown when the page's renderer stopped too often to be loaded again by
// the program: says so in the user's language (texts from own_page.js)
// and loads the page that was shown again on the button, F5 or Ctrl+R,
// never by itself.
(function () {
  var button = document.querySelector(".start-retry");

  function reload() {
    var page = ownPage.pageToLoad();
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

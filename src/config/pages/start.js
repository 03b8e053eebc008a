"use strict";
// The start page: hands over to the start URL at once when the computer is
// online, otherwise says so until the network comes back or the button is
// pressed online. Its texts come from own_page.js.
(function () {
  var start = document.querySelector(".start");

  function handOver() {
    if (navigator.onLine === false) {
      start.setAttribute("data-state", "offline");
      return;
    }
    start.setAttribute("data-state", "opening");
    var url = ownPage.startUrl();
    if (url !== "") window.location.replace(url);
  }

  window.addEventListener("online", handOver);
  document.querySelector(".start-retry").addEventListener("click", handOver);
  handOver();
})();

// The dialog plugin's page functions on window.__OV__.dialog.
;(function () {
  const lib = window.__OV__
  const internals = window.__OV_INTERNALS__
  if (!lib || !internals) return
  lib.dialog = Object.freeze({
    // Shows the desktop's file chooser; resolves with the picked path, the
    // list of picked paths (multiple) or null when the user cancels.
    open: (options = {}) => internals.invoke('plugin:dialog|open', { options })
  })
})()

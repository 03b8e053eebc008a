// The dialog plugin's page functions on window.__OV__.dialog, and the
// page's alert and confirm, which ask the shell for a native message
// dialog instead of stopping the page's script in a modal one.
;(function () {
  const internals = window.__OV_INTERNALS__
  if (!internals || !internals.invoke) return
  const message = (args) => internals.invoke('plugin:dialog|message', args)
  const text = (args) => (args.length === 0 ? '' : String(args[0]))

  // Sent without waiting: alert returns at once.
  window.alert = function () {
    message({ message: text(arguments) }).catch(() => {})
  }
  // A promise of true exactly when the user answers "Ok".
  window.confirm = function () {
    return message({ message: text(arguments), buttons: 'OkCancel' }).then((answer) => answer === 'Ok')
  }

  const lib = window.__OV__
  if (!lib) return
  lib.dialog = Object.freeze({
    // Shows the desktop's file chooser; resolves with the picked path, the
    // list of picked paths (multiple) or null when the user cancels.
    open: (options = {}) => internals.invoke('plugin:dialog|open', { options })
  })
})()

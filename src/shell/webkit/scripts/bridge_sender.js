;(function () {
  // Runs in the shell's own script world, in the top frame of the pages
  // that may call, and nowhere else: the only way to the "ipc" message
  // handler. It also tells the shell when the user acts on this page
  // itself (a click or a key in a frame never reaches this document), so
  // that only a navigation the user asked for here may leave for the
  // desktop.
  const handlers = window.webkit.messageHandlers
  const ipc = handlers.ipc
  const acted = handlers.__OV_ACTED__
  window.addEventListener('__OV_IPC__', function (event) {
    if (typeof event.detail === 'string') ipc.postMessage(event.detail)
  })
  for (const type of ['click', 'auxclick', 'keydown', 'submit']) {
    window.addEventListener(
      type,
      function (event) {
        if (event.isTrusted) acted.postMessage('')
      },
      true
    )
  }
})()

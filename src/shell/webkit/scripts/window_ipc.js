;(function () {
  // The page's end of the message transport. The texts go to the bridge's
  // sender, which lives in a script world of the shell's own in this frame
  // alone: no other frame can reach it, and the page reaches it only
  // through this event.
  const dispatch = EventTarget.prototype.dispatchEvent
  const Message = CustomEvent
  const send = function (text) {
    dispatch.call(window, new Message('__OV_IPC__', { detail: String(text) }))
  }
  if (!('webkit' in window)) {
    Object.defineProperty(window, 'webkit', {
      value: Object.freeze({ messageHandlers: Object.freeze({ ipc: { postMessage: send } }) })
    })
  }
  // The page's own window.open tells the sender which address this page
  // opens (a new window leaves for the desktop only at the page's own
  // request); a frame reaches neither this function nor the event.
  const open = window.open
  const Open = CustomEvent
  window.open = function (url) {
    if (url !== undefined && url !== null) dispatch.call(window, new Open('__OV_OPEN__', { detail: String(url) }))
    return open.apply(this, arguments)
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (x) {
        window.webkit.messageHandlers['ipc'].postMessage(x)
      }
    })
  })
})()

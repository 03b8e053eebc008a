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
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (x) {
        window.webkit.messageHandlers['ipc'].postMessage(x)
      }
    })
  })
})()

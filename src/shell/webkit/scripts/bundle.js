;(function () {
  Object.defineProperty(window.__OV_INTERNALS__, 'ipc', {
    value: Object.freeze(function (message) {
      window.__OV_INTERNALS__.postMessage(message)
    })
  })
})()
;(function () {
  const internals = window.__OV_INTERNALS__
  const callbacks = new Map()

  function uid() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0]
  }

  function transformCallback(callback, once = false) {
    const id = uid()
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `Orvane: could not find callback id ${id}; the page may have been reloaded before the reply arrived.`
      )
    }
  }

  const queued = []
  let waiting = false
  function sendQueued() {
    if (internals.ipc) {
      waiting = false
      while (queued.length) internals.ipc(queued.shift())
    } else {
      setTimeout(sendQueued, 50)
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((r) => {
        resolve(r)
        unregisterCallback(error)
      }, true)
      const error = transformCallback((e) => {
        reject(e)
        unregisterCallback(callback)
      }, true)
      const message = { cmd, callback, error, payload, options }
      if (internals.ipc) {
        internals.ipc(message)
      } else {
        queued.push(message)
        if (!waiting) {
          waiting = true
          sendQueued()
        }
      }
    })
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath)
  }

  const define = (name, value) => Object.defineProperty(internals, name, { value })
  define('transformCallback', transformCallback)
  define('unregisterCallback', unregisterCallback)
  define('runCallback', runCallback)
  define('callbacks', callbacks)
  define('invoke', invoke)
  define('convertFileSrc', convertFileSrc)
})()
;(function () {
  // Events: listeners registered through the library are removed here.
  function unregisterListener(event, eventId) {
    window.__OV_INTERNALS__.unregisterCallback(eventId)
  }
  Object.defineProperty(window.__OV_INTERNALS__, 'unregisterListener', { value: unregisterListener })
})()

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

  // Callback numbers: unsigned 32-bit integers that look random and never
  // repeat within this page load. Each is a counter passed through a
  // bijection of the 32-bit numbers whose keys come from the cryptographic
  // source once, as the document starts; so the result and error numbers
  // of a call differ, and a number given once is never given again (what
  // tells one call from another when it is sent twice). A number still
  // registered (the page may register its own) is passed over: registering
  // never replaces a waiting callback.
  const keys = window.crypto.getRandomValues(new Uint32Array(4))
  const offset = keys[0]
  const mix1 = keys[1] | 1
  const mix2 = keys[2] | 1
  const mask = keys[3]
  let drawn = 0
  function uid() {
    for (;;) {
      let x = (drawn + offset) >>> 0
      drawn = (drawn + 1) >>> 0
      x = Math.imul(x ^ (x >>> 16), mix1) >>> 0
      x = Math.imul(x ^ (x >>> 15), mix2) >>> 0
      x = (x ^ (x >>> 16) ^ mask) >>> 0
      if (!callbacks.has(x)) return x
    }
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

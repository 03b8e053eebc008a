;(function () {
  // The shell's pages and the site's alone may call.
  if (__PAGE_ORIGINS__.indexOf(location.protocol + '//' + location.host) < 0) return
  // A runtime generated key to ensure an IPC call comes from an initialized frame.
  // It belongs to this page load alone.
  const invokeKey = __INVOKE_KEY__
  const processIpcMessage = __PROCESS_IPC_MESSAGE_FN__
  let customProtocolIpcFailed = false

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message

    if (!customProtocolIpcFailed) {
      const { contentType, data } = processIpcMessage(payload)
      const headers = new Headers((options && options.headers) || undefined)
      headers.set('Content-Type', contentType)
      headers.set('Ov-Callback', callback)
      headers.set('Ov-Error', error)
      headers.set('Ov-Invoke-Key', invokeKey)
      const failed = (e) => {
        // The web view blocked the custom protocol, or the page's content
        // security policy refused it: use postMessage from now on.
        console.warn(
          'Orvane: the IPC custom protocol failed, the page uses the postMessage interface from now on: ' + e
        )
        customProtocolIpcFailed = true
        sendIpcMessage(message)
      }
      fetch(window.__OV_INTERNALS__.convertFileSrc(cmd, 'ipc'), {
        method: 'POST',
        body: data,
        headers
      }).then((response) => {
        const callbackId = response.headers.get('Ov-Response') === 'ok' ? callback : error
        const type = (response.headers.get('content-type') || '').split(',')[0]
        const body =
          type === 'application/json'
            ? response.json()
            : type === 'text/plain'
              ? response.text()
              : response.arrayBuffer()
        return body.then((data) => {
          window.__OV_INTERNALS__.runCallback(callbackId, data)
        }, failed)
      }, failed)
    } else {
      const { data } = processIpcMessage({
        cmd,
        callback,
        error,
        options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
        payload,
        __OV_INVOKE_KEY__: invokeKey
      })
      window.ipc.postMessage(data)
    }
  }

  Object.defineProperty(window.__OV_INTERNALS__, 'postMessage', {
    value: sendIpcMessage
  })
  // The shell's replies to messages run in this page load alone.
  Object.defineProperty(window.__OV_INTERNALS__, 'pageLoad', {
    value: __PAGE_LOAD__
  })
})()

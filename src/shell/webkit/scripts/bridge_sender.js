;(function () {
  // Runs in the shell's own script world, in the top frame of the pages
  // that may call, and nowhere else: the only way to the "ipc" message
  // handler. It also tells the shell which addresses the user asked this
  // page itself for: the link the user's click (or the page's own click on
  // its link) follows, the form the user submits, the address the page's
  // own script opens in a new window. A frame's document is another one:
  // nothing done in a frame, by the user or by the frame's script, reaches
  // this document's events, so no frame can add an address here.
  const handlers = window.webkit.messageHandlers
  const ipc = handlers.ipc
  const asked = handlers.__OV_ACTED__
  window.addEventListener('__OV_IPC__', function (event) {
    if (typeof event.detail === 'string') ipc.postMessage(event.detail)
  })

  // An empty text: the user begins a new act, or leaves this document for
  // a frame or another window; what was asked before is forgotten.
  const forget = () => asked.postMessage('')
  const tell = (address) => {
    if (address) asked.postMessage(address)
  }
  // An absolute address of the kinds the desktop opens; '' for others.
  const leaving = ['http:', 'https:', 'mailto:', 'tel:']
  const address = (text) => {
    try {
      const url = new URL(text, document.baseURI)
      return leaving.indexOf(url.protocol) >= 0 ? url.href : ''
    } catch (e) {
      return ''
    }
  }
  // Only a link or form that leaves in this window or in a new one counts;
  // one whose target names a frame navigates that frame.
  const baseTarget = () => {
    const base = document.querySelector('base[target]')
    return base ? base.getAttribute('target') : ''
  }
  const ownWindow = (target) => {
    const name = (target || baseTarget() || '').toLowerCase()
    return name === '' || name === '_self' || name === '_top' || name === '_parent' || name === '_blank'
  }
  // Read through the prototype, so that a form field named "action" or
  // "method" does not stand in for the form's own attribute.
  const formGetter = (name) => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get
  const formAction = formGetter('action')
  const formMethod = formGetter('method')
  const formTarget = formGetter('target')

  for (const type of ['pointerdown', 'mousedown', 'touchstart', 'keydown']) {
    window.addEventListener(
      type,
      function (event) {
        if (event.isTrusted) forget()
      },
      true
    )
  }
  window.addEventListener(
    'blur',
    function (event) {
      if (event.isTrusted && event.target === window) forget()
    },
    true
  )

  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue
      const name = node.localName
      if ((name === 'a' || name === 'area') && node.hasAttribute('href')) return node
    }
    return null
  }
  const follow = function (event) {
    const link = linkOf(event)
    if (!link || link.hasAttribute('download') || !ownWindow(link.getAttribute('target'))) return
    const href = link.getAttribute('href')
    tell(address(typeof link.href === 'string' ? link.href : href))
  }
  window.addEventListener('click', follow, true)
  window.addEventListener('auxclick', follow, true)

  // A form's address is known once its entries are: the "formdata" event
  // of its submission comes after the page's own "submit" handlers.
  let submitted = null
  window.addEventListener(
    'submit',
    function (event) {
      submitted = { form: event.target, submitter: event.submitter || null }
    },
    true
  )
  window.addEventListener(
    'formdata',
    function (event) {
      const form = event.target
      if (!(form instanceof HTMLFormElement)) return
      const submitter = submitted && submitted.form === form ? submitted.submitter : null
      submitted = null
      const own = (attribute, property) =>
        submitter && submitter.hasAttribute(attribute) ? submitter[property] : null
      const target = own('formtarget', 'formTarget') ?? formTarget.call(form)
      if (!ownWindow(target)) return
      const action = address(own('formaction', 'formAction') ?? formAction.call(form))
      if (!action.startsWith('http')) return
      const method = own('formmethod', 'formMethod') ?? formMethod.call(form)
      if (method === 'post') return tell(action)
      if (method !== 'get') return
      const url = new URL(action)
      const entries = []
      for (const [name, value] of event.formData) entries.push([name, typeof value === 'string' ? value : value.name])
      url.search = new URLSearchParams(entries).toString()
      tell(url.href)
    },
    true
  )

  // The page's own window.open (the page's script world passes the
  // address on, see window_ipc.js): no frame reaches this window's
  // functions or events.
  window.addEventListener('__OV_OPEN__', function (event) {
    if (typeof event.detail === 'string') tell(address(event.detail))
  })
})()

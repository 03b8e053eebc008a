// The opener plugin: links that ask for a new window (target "_blank", or
// Ctrl/Shift held) go to the desktop's default handler through the bridge.
;(function () {
  const invoke = (cmd, args) => window.__OV_INTERNALS__.invoke(cmd, args)
  if (window.__OV__) {
    window.__OV__.opener = Object.freeze({
      openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
      openPath: (path, openWith) => invoke('plugin:opener|open_path', { path, with: openWith })
    })
  }
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return
    const a = e.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === 'A')
    if (!a || !a.href || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return
    let url
    try { url = new URL(a.href) } catch { return }
    if (['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) {
      e.preventDefault()
      invoke('plugin:opener|open_url', { url: url.toString() }).catch(() => {})
    }
  })
})()

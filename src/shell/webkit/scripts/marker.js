Object.defineProperty(window, '__OV_SHELL_MARK__', { value: true })
if (!('__OV_INTERNALS__' in window)) {
  window.__OV_INTERNALS__ = { plugins: {} }
}

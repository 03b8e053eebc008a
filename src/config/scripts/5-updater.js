// The updater plugin's part of the page library.
;(function () {
  if (!window.__OV__) return
  const invoke = (cmd, args) => window.__OV_INTERNALS__.invoke(cmd, args)
  window.__OV__.updater = Object.freeze({
    check: (options = {}) => invoke('plugin:updater|check', { ...options }),
    downloadAndInstall: (rid, onEvent) =>
      invoke('plugin:updater|download_and_install', {
        rid,
        onEvent: window.__OV_INTERNALS__.transformCallback(onEvent || (() => {}))
      })
  })
})()

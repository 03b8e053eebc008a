// The page library: window.__OV__, the site's way to the native commands.
// Every call goes through the bridge's invoke.
;(function () {
  const internals = window.__OV_INTERNALS__
  if (!internals || !internals.invoke) return

  function invoke(cmd, args = {}, options) {
    return internals.invoke(cmd, args, options)
  }

  function transformCallback(callback, once = false) {
    return internals.transformCallback(callback, once)
  }

  // A class whose values are sent to the shell as they choose.
  class Channel {
    constructor(onmessage) {
      this.id = transformCallback((message) => this.onmessage(message))
      this.onmessage = onmessage || (() => {})
    }
    toBridgeValue() {
      return '__CHANNEL__:' + this.id
    }
  }

  const core = Object.freeze({
    invoke,
    transformCallback,
    Channel,
    convertFileSrc: (filePath, protocol = 'asset') => internals.convertFileSrc(filePath, protocol),
    isShell: () => !!window.__OV_SHELL_MARK__
  })

  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7,
    Picture: 8, Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14,
    AppLocalData: 15, AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20,
    Home: 21, Runtime: 22, Template: 23
  })

  const dir = (directory) => () => invoke('plugin:path|resolve_directory', { directory })
  const pathPlugin = (internals.plugins && internals.plugins.path) || { sep: '/', delimiter: ':' }
  const path = Object.freeze({
    BaseDirectory,
    sep: () => pathPlugin.sep,
    delimiter: () => pathPlugin.delimiter,
    audioDir: dir(1), cacheDir: dir(2), configDir: dir(3), dataDir: dir(4), localDataDir: dir(5),
    documentDir: dir(6), downloadDir: dir(7), pictureDir: dir(8), publicDir: dir(9), videoDir: dir(10),
    resourceDir: dir(11), tempDir: dir(12), appConfigDir: dir(13), appDataDir: dir(14),
    appLocalDataDir: dir(15), appCacheDir: dir(16), appLogDir: dir(17), desktopDir: dir(18),
    executableDir: dir(19), fontDir: dir(20), homeDir: dir(21), runtimeDir: dir(22), templateDir: dir(23),
    resolveResource: (p) => invoke('plugin:path|resolve_directory', { directory: 11, path: p }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p })
  })

  // Events between the page and the shell.
  const event = Object.freeze({
    listen: (name, handler, options = {}) =>
      invoke('plugin:event|listen', { event: name, target: options.target || { kind: 'Any' },
        handler: transformCallback(handler) }).then((id) => () => {
        internals.unregisterListener(name, id)
        return invoke('plugin:event|unlisten', { event: name, eventId: id })
      }),
    once: (name, handler, options) => {
      let stop
      return event.listen(name, (e) => { if (stop) stop(); handler(e) }, options).then((s) => (stop = s))
    },
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload }),
    emitTo: (target, name, payload) => invoke('plugin:event|emit_to', { target, event: name, payload })
  })

  const label = () => (internals.metadata && internals.metadata.currentWindow.label) || 'main'
  const handle = (plugin) => (command, args = {}) => invoke('plugin:' + plugin + '|' + command, { label: label(), ...args })

  const app = Object.freeze({
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier')
  })
  const dpi = Object.freeze({
    LogicalSize: class { constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height } },
    PhysicalSize: class { constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height } }
  })
  const image = Object.freeze({ fromBytes: (bytes) => invoke('plugin:image|from_bytes', { bytes }) })
  const menu = Object.freeze({ create: (items) => invoke('plugin:menu|new', { kind: 'Menu', options: { items } }) })
  const tray = Object.freeze({ create: (options) => invoke('plugin:tray|new', { options }) })
  const mocks = Object.freeze({})
  const win = Object.freeze({
    getCurrentWindow: () => ({ label: label(), call: handle('window') }),
    label
  })
  const webview = Object.freeze({ getCurrentWebview: () => ({ label: label(), call: handle('webview') }) })
  const webviewWindow = Object.freeze({ getCurrentWebviewWindow: () => ({ label: label(), call: handle('webview') }) })

  Object.defineProperty(window, '__OV__', {
    value: { app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: win },
    enumerable: true
  })
})()

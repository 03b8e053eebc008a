// The file-system plugin's page functions on window.__OV__.fs: one for
// each file command the site is granted and the plugin handles (a test
// holds the three lists together). Paths are texts or file URLs; every
// path is confined by the shell to the files and folders the user opened.
;(function () {
  const lib = window.__OV__
  const internals = window.__OV_INTERNALS__
  if (!lib || !internals) return
  const invoke = (cmd, args, options) => internals.invoke('plugin:fs|' + cmd, args, options)

  function toPath(path, fileUrlOnly = true) {
    if (path instanceof URL) {
      if (fileUrlOnly && path.protocol !== 'file:') throw new TypeError('Must be a file URL.')
      return path.toString()
    }
    return path
  }
  const call = (cmd) => async (path, options) => invoke(cmd, { path: toPath(path), options })
  const toDate = (ms) => (ms === null || ms === undefined ? null : new Date(ms))

  async function stat(path, options) {
    const s = await invoke('stat', { path: toPath(path, false), options })
    const out = { ...s, mtime: toDate(s.mtime), atime: toDate(s.atime), birthtime: toDate(s.birthtime) }
    out.fileAttributes = s.fileAttribues
    delete out.fileAttribues
    return out
  }

  async function readFile(path, options) {
    return new Uint8Array(await invoke('read_file', { path: toPath(path), options }))
  }

  async function readTextFile(path, options) {
    const bytes = await invoke('read_text_file', { path: toPath(path), options })
    const encoding = (options && options.encoding) || 'utf-8'
    return new TextDecoder(encoding).decode(bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes))
  }

  // Bytes go as the request body; the path and options travel in headers.
  async function sendBytes(cmd, path, bytes, options) {
    await invoke(cmd, bytes, {
      headers: { path: encodeURIComponent(toPath(path)), options: JSON.stringify(options) }
    })
  }

  async function writeFile(path, data, options) {
    if (typeof ReadableStream !== 'undefined' && data instanceof ReadableStream) {
      const rid = await invoke('open', {
        path: toPath(path),
        options: { read: false, create: true, write: true, ...options, truncate: !(options && options.append) }
      })
      const reader = data.getReader()
      try {
        for (;;) {
          const { done, value } = await reader.read()
          if (done) break
          await invoke('write', { rid, data: value })
        }
      } finally {
        reader.releaseLock()
        await internals.invoke('plugin:resources|close', { rid })
      }
      return
    }
    await sendBytes('write_file', path, data, options)
  }

  async function writeTextFile(path, text, options) {
    await sendBytes('write_text_file', path, new TextEncoder().encode(text), options)
  }

  lib.fs = Object.freeze({
    BaseDirectory: lib.path && lib.path.BaseDirectory,
    exists: call('exists'),
    stat,
    readDir: call('read_dir'),
    readFile,
    readTextFile,
    mkdir: async (path, options) => { await invoke('mkdir', { path: toPath(path), options }) },
    remove: async (path, options) => { await invoke('remove', { path: toPath(path), options }) },
    writeFile,
    writeTextFile
  })
})()

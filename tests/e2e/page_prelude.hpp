// The helpers every test page starts with: a report to the test's site
// and the settling of a promise into a value the test reads.
#pragma once

namespace orvane::e2e {

inline constexpr const char* kPagePrelude = R"JS(
const report = (name, value) =>
  fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
const settle = (p) => p.then(
  (v) => ({ ok: v instanceof ArrayBuffer ? { buffer: Array.from(new Uint8Array(v)) } : v }),
  (e) => ({ err: typeof e === 'string' ? e : String(e) }))
const I = window.__OV_INTERNALS__
)JS";

}  // namespace orvane::e2e
